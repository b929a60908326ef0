// "New job": empties the kit, the ticked pieces, the nest and (unless the shop keeps it) the
// job's contact, so the customer of the last cut never rides along into the next job unseen.
import { apiPost } from './api.js';
import { h, text } from './dom.js';
import { shop, merge } from './store.js';
import { confirmDialog, showToast } from './ui.js';
import { forgetLastCut } from './cut_outcome.js';

function contactName(c) {
  if (!c || typeof c !== 'object') return '';
  const name = [text(c.first).trim(), text(c.last).trim()].filter(Boolean).join(' ');
  return name || text(c.business).trim() || text(c.email).trim() || text(c.phone).trim() || text(c.vin).trim();
}

// Asks, then starts the new job. Resolves true when the job was emptied.
export async function startNewJob() {
  const who = contactName(shop.state.customer);
  const keep = h('input', { type: 'checkbox', id: 'new-job-keep', 'data-testid': 'new-job-keep' });
  const go = await confirmDialog({
    title: 'Start a new job?',
    confirmText: 'New job',
    body: h('div', { 'data-testid': 'new-job-confirm' },
      h('p', { text: 'Clears the job (the kit and its ticked pieces, or the flat-glass panes), the nest and the customer contact, so the next job starts empty. Invoices already written stay as they are.' }),
      who
        ? h('div', { class: 'field check' }, keep, h('label', { for: keep.id, text: `Keep this customer (${who})` }))
        : h('p', { class: 'muted', text: 'No customer contact on this job.' })),
  });
  if (!go) return false;
  const keepContact = !!who && keep.checked;
  try {
    const r = await apiPost('/api/job/new', { keep_contact: keepContact }, { label: 'Starting a new job' });
    // The reply names the emptied nest; the job's kit, vehicle and mode are emptied with it.
    shop.state.customer = keepContact ? { ...(r.customer || {}), ...(shop.state.customer || {}) } : (r.customer || {});
    if (!keepContact) shop.state.decoded_vehicle = {};
    forgetLastCut();
    merge({ ...r, kit_id: '', vehicle: '', job_mode: 'vehicle' });
    showToast(true, 'New job', keepContact ? `Kept ${who} as the customer.` : 'The kit, the nest and the contact are cleared.');
    return true;
  } catch (e) {
    showToast(false, 'New job', e.message);
    return false;
  }
}
