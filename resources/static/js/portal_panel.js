// The customer portal of one project (create it, copy its link, send a progress e-mail, send the
// project for approval and see the customer's answers), and the company jobs portal pull of the
// projects board. Addresses from the cloud are shown as text and copied, never put into links.
import { apiGet, apiPost } from './api.js';
import { h, clear, text, dateTimeText } from './dom.js';
import { showError, showInfo, showToast } from './ui.js';

// The approval state in the shop's words.
function approvalText(p) {
  const status = text(p.status);
  const when = p.approved_at ? ` (${dateTimeText(p.approved_at)})` : '';
  if (status === 'pending_approval') return 'Approval: waiting for the customer’s answer.';
  if (status === 'approved') return `Approval: approved by the customer${when}.`;
  if (status === 'declined') return 'Approval: declined by the customer.';
  return status ? `Status: ${status}` : '';
}

export function createPortalCard(p, storeProject, redraw) {
  const msg = h('div', { 'aria-live': 'polite', 'data-testid': 'portal-msg' });
  const link = h('code', { class: 'portal-link', 'data-testid': 'portal-link', text: text(p.portal_url) || 'No portal yet.' });
  const make = h('button', { type: 'button', class: 'btn btn-primary', 'data-testid': 'portal-create', text: p.portal_token ? 'Portal ready' : 'Create portal' });
  const copy = h('button', { type: 'button', class: 'btn', 'data-testid': 'portal-copy', text: 'Copy link', disabled: !p.portal_url });
  const mail = h('button', { type: 'button', class: 'btn', 'data-testid': 'portal-send-update', text: 'Send progress e-mail' });
  const approve = h('button', { type: 'button', class: 'btn', 'data-testid': 'portal-send-approval', text: 'Send for approval' });
  const answers = h('button', { type: 'button', class: 'btn', 'data-testid': 'portal-activity', text: 'See approvals' });
  const notify = h('input', { type: 'checkbox', checked: p.email_notify_on_status !== false, 'data-testid': 'portal-notify' });
  const activity = h('div', { 'data-testid': 'portal-activity-list' });
  make.disabled = !!p.portal_token;

  async function run(button, label, path, done) {
    clear(msg);
    button.disabled = true;
    try {
      const r = await apiPost(path, { id: p.id }, { label });
      if (r.project) storeProject(r.project);
      done(r);
    } catch (e) {
      const reply = e.reply || {};
      if (reply.project) storeProject(reply.project);
      if (reply.skipped) showInfo(msg, text(reply.error));  // a walk-in without e-mail
      else showError(msg, e, `Could not finish: ${label.toLowerCase()}`);
      // The approval was made but its e-mail did not go: the shop passes the link on by hand.
      if (reply.approval_url) {
        msg.append(h('p', { class: 'hint', text: 'Give the customer this approval link another way (text message, or read it out):' }),
          h('code', { class: 'portal-link', 'data-testid': 'portal-approval-link', text: text(reply.approval_url) }));
        statusLine.textContent = approvalText(reply.project || p);
      }
    } finally {
      button.disabled = false;
    }
  }

  make.addEventListener('click', () => run(make, 'Creating the portal', '/api/projects/portal', () => redraw()));
  copy.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(text(p.portal_url));
      showToast(true, 'Portal link', 'Copied: paste it into a text or e-mail for the customer.');
    } catch (e) {
      showInfo(msg, 'Select the link above and copy it.');
    }
  });
  mail.addEventListener('click', () => run(mail, 'Sending the progress e-mail', '/api/projects/send-update', (r) => {
    showInfo(msg, r.skipped ? text(r.error) : `Progress e-mail sent for “${text(p.progress && p.progress.stage)}”.`);
  }));
  approve.addEventListener('click', () => run(approve, 'Sending for approval', '/api/projects/send', () => {
    showToast(true, 'Approval', 'The customer has the approval e-mail.');
    redraw();
  }));
  answers.addEventListener('click', async () => {
    await readApproval(false);
    await run(answers, 'Reading the approvals', '/api/projects/activity', (r) => {
      clear(activity);
      const rows = Array.isArray(r.activity) ? r.activity : [];
      const messages = Array.isArray(r.messages) ? r.messages : [];
      if (r.status) activity.append(h('p', { 'data-testid': 'portal-approval', text: `Customer answer: ${text(r.status)}${r.approved_at ? ` (${dateTimeText(r.approved_at)})` : ''}` }));
      activity.append(rows.length
        ? h('ul', { class: 'muted small' }, ...rows.map((a) => h('li', { text: `${dateTimeText(a.at)} · ${text(a.kind)}` })))
        : h('p', { class: 'muted', text: 'Nothing from the portal yet.' }));
      for (const m of messages) activity.append(h('blockquote', { class: 'portal-message', text: text(m.body) }));
    });
  });
  notify.addEventListener('change', async () => {
    try {
      const r = await apiPost('/api/projects/notify-toggle', { id: p.id, enabled: notify.checked }, { label: 'Saving the e-mail choice' });
      storeProject(r.project);
    } catch (e) {
      showError(msg, e, 'Could not save the e-mail choice');
    }
  });

  // A project sent for approval: the customer's answer is read back when its card is drawn and
  // before the activity is shown, so the project's status follows the portal.
  const statusLine = h('p', { class: 'muted small', 'data-testid': 'portal-approval-status', text: approvalText(p) });
  async function readApproval(redrawOnChange) {
    if (!text(p.approval_token)) return;
    try {
      const r = await apiGet(`/api/projects/status?id=${encodeURIComponent(p.id)}`, { quiet: true, acceptNotOk: true });
      if (!r.project) return;
      storeProject(r.project);
      statusLine.textContent = approvalText(r.project);
      if (redrawOnChange && r.project.status !== p.status && card.isConnected) redraw();
    } catch (e) {
      // The cloud's answer waits for the next look; the local project stands.
    }
  }

  const card = h('div', { class: 'card', 'data-testid': 'portal-card' },
    h('h2', { text: 'Customer portal' }),
    h('p', { class: 'hint', text: 'The customer follows the stage and the inspection on this page, and can approve the job.' }),
    link,
    h('div', { class: 'actions' }, make, copy, mail, approve, answers),
    h('label', { class: 'check' }, notify, h('span', { text: ' E-mail the customer when the stage changes' })),
    statusLine,
    msg, activity);
  if (p.status === 'pending_approval') readApproval(true);
  return card;
}

export function createJobsPull(onPulled) {
  const pull = h('button', { type: 'button', class: 'btn', 'data-testid': 'jobs-pull', text: 'Pull portal jobs' });
  const open = h('button', { type: 'button', class: 'btn', 'data-testid': 'jobs-portal-open', text: 'Open company portal' });
  const msg = h('div', { 'aria-live': 'polite', 'data-testid': 'jobs-pull-msg' });
  pull.addEventListener('click', async () => {
    clear(msg);
    pull.disabled = true;
    try {
      const r = await apiPost('/api/portal/sync-jobs', {}, { label: 'Pulling the portal jobs' });
      const errors = Array.isArray(r.errors) && r.errors.length ? ` · ${r.errors.length} could not be read` : '';
      showInfo(msg, `Pulled ${r.pulled} jobs: ${r.created} new, ${r.updated} updated, ${r.skipped} skipped${errors}.`);
      await onPulled();
    } catch (e) {
      showError(msg, e, 'Could not pull the portal jobs');
    } finally {
      pull.disabled = false;
    }
  });
  open.addEventListener('click', async () => {
    clear(msg);
    try {
      const r = await apiPost('/api/portal/open', {}, { label: 'Opening the company portal' });
      showInfo(msg, text(r.message));
    } catch (e) {
      showError(msg, e, 'Could not open the company portal');
    }
  });
  return { buttons: [pull, open], msg };
}
