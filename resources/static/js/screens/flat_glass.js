// Flat-glass screen: house and office panes entered by size, nested and cut like a kit.
import { apiPost } from '../api.js';
import { h, field, clear, text, inputNumber, withBusy, short } from '../dom.js';
import { shop, on, merge } from '../store.js';
import { createJobPanel } from '../job_panel.js';
import { showError } from '../ui.js';

const KINDS = [['residential', 'Residential'], ['commercial', 'Commercial'], ['architectural', 'Architectural']];

export function createFlatGlassScreen() {
  const kind = h('select', { name: 'kind' }, KINDS.map(([v, l]) => h('option', { value: v, text: l })));
  const width = h('input', { type: 'number', min: '0', step: '0.125', inputmode: 'decimal', value: '36', name: 'width_in', required: true });
  const height = h('input', { type: 'number', min: '0', step: '0.125', inputmode: 'decimal', value: '48', name: 'height_in', required: true });
  const qty = h('input', { type: 'number', min: '1', max: '20', step: '1', value: '1', name: 'qty' });
  const label = h('input', { type: 'text', name: 'label', placeholder: 'e.g. Smith kitchen windows', autocomplete: 'off' });
  const submit = h('button', { type: 'submit', class: 'btn btn-primary btn-big', 'data-testid': 'glass-nest', text: 'Nest panes' });
  const msg = h('div', { 'aria-live': 'polite' });
  const panes = h('ul', { class: 'pane-list' });
  const form = h('form', { class: 'form-grid', 'aria-label': 'Flat-glass job' },
    field('Kind', kind),
    field('Pane width (in)', width),
    field('Pane height (in)', height),
    field('Number of panes (1–20)', qty),
    field('Job label', label, 'Left blank: kind and size.'),
    submit);
  const panel = createJobPanel('glass');

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    clear(msg);
    const body = { kind: kind.value, width_in: inputNumber(width), height_in: inputNumber(height), qty: inputNumber(qty), label: label.value.trim() };
    await withBusy(submit, 'Nesting…', async () => {
      try {
        const r = await apiPost('/api/arch-job', body, { label: 'Nesting the panes' });
        merge(r);
      } catch (err) {
        showError(msg, err, 'Flat-glass job');
      }
    });
  });

  function drawPanes() {
    const st = shop.state;
    clear(panes);
    if (st.job_mode !== 'architectural') {
      panes.append(h('li', { class: 'muted', text: 'No flat-glass job yet.' }));
      return;
    }
    const job = st.arch_job || {};
    panes.append(h('li', {}, h('strong', { text: st.vehicle || job.label || 'Flat-glass job' })));
    for (const n of st.pieces || []) panes.append(h('li', { text: text(typeof n === 'object' ? n.name : n) }));
    if (job.width_in !== undefined) {
      panes.append(h('li', { class: 'muted', text: `${job.qty} × ${short(job.width_in)} × ${short(job.height_in)} in (${job.kind})` }));
    }
  }

  on('job', drawPanes);
  const root = h('div', { class: 'screen-grid' },
    h('aside', { class: 'side' },
      h('div', { class: 'card' }, h('h2', { text: 'Flat-glass job' }), form, msg),
      h('div', { class: 'card' }, h('h2', { text: 'Panes' }), panes)),
    panel.root);
  drawPanes();
  return { root, onShow: () => {} };
}
