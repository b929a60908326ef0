// The outcome of the last cut, shared by both job panels, and the two ways out of a cut that
// did not reach the cutter. Only a cut that was sent, or that the shop says was cut another
// way, is recorded (film deducted, estimate written and made an open invoice); a failed send
// leaves its program under `cut_id`, and "Send again" or "Record as cut" records it at most once.
import { apiPost, ApiError } from './api.js';
import { h, money, short, filmName, text } from './dom.js';
import { shop, emit, merge, loadState } from './store.js';
import { confirmDialog, showToast } from './ui.js';
import { invoiceLink } from './invoice_link.js';

// The action under way or last refused for the kept cut `cutId`: kind "resend" or "record",
// `busy` while its request runs, `error` the refusal in words, `closed` when the kept cut can no
// longer be sent or recorded from here (a 409). One for the page: both panels show it.
let action = null;

function actionFor(r) {
  return action && r && action.cutId === r.cut_id ? action : null;
}

// Posts a cut request. A 200 reply comes back whatever its `ok` (a send the queue refused is an
// outcome, not an error); a refusal (400 "Not enough film", 409 for a kept cut) throws an
// ApiError with its words.
export async function postCut(path, body, label) {
  try {
    return await apiPost(path, body, { label });
  } catch (e) {
    if (e instanceof ApiError && e.status === 200 && e.reply && typeof e.reply === 'object') return e.reply;
    throw e;
  }
}

// What the shop confirmed, for the "Record as cut" question: the film the job takes, from
// the figures the confirmation showed.
export function plannedCut(st, roll) {
  const jc = st.job_cost || {};
  return {
    used_ft: jc.used_ft,
    roll_id: roll ? roll.id : '',
    film: roll ? filmName(roll) : 'the film',
    vehicle: st.vehicle || '',
  };
}

function toastFor(r, via) {
  const inv = r.estimate && r.estimate.id ? ` Invoice ${r.estimate.id}.` : '';
  if (r.recorded && via === 'record') {
    showToast(true, 'Recorded as cut', `${short(r.estimate && r.estimate.used_ft, 3)} ft taken off the roll.${inv}`);
  } else if (r.recorded && r.queued_not_connected) {
    showToast(true, 'Queued: the cutter is not connected', `Queue ${r.printer}. The job waits there until the cutter is connected.${inv}`);
  } else if (r.recorded) {
    showToast(true, 'Cut sent', `Queue ${r.printer}.${inv}`);
  } else {
    showToast(false, via === 'resend' ? 'Still not sent' : 'Cut not sent', `${r.error || 'The print queue refused the job.'} Nothing was recorded.`);
  }
}

// Takes a 200 reply of /api/cut, /api/cut/resend or /api/cut/record (`via`: "cut", "resend",
// "record") onto the screen: rolls, job cost, estimate and the outcome card. A late answer for a
// kept cut that a newer cut has replaced on the card updates the figures and says so in a toast.
export function acceptCutReply(r, via, planned) {
  const before = shop.lastCut;
  const same = before && before.cut_id === r.cut_id;
  if (via === 'cut' || !before || same) {
    shop.lastCut = { ...r, via, planned: planned || (same ? before.planned : null) };
  }
  if (r.estimate) shop.state.last_estimate = r.estimate;
  merge(r);
  if (r.estimate) emit('estimate');
  emit('cut');
  toastFor(r, via);
}

// Reads the shop again after a refusal that says this page's figures were stale (film taken,
// a cut recorded from another window). The contact typed here and not yet sent stays.
async function refreshShop() {
  const typed = shop.state.customer;
  try {
    await loadState();
  } catch (e) {
    return; // the refusal already shows; the next request reports a dead server
  }
  if (typed) {
    shop.state.customer = typed;
    emit('job');
  }
}

// A cut refused before anything was sent (400: nothing nested, no active roll, not enough film).
export function refuseCut(err) {
  const msg = err && err.message ? err.message : String(err || 'The cut was refused.');
  shop.lastCut = { refused: true, error: msg };
  emit('cut');
  if (err instanceof ApiError && err.status === 400) refreshShop();
}

export function forgetLastCut() {
  shop.lastCut = null;
  action = null;
  emit('cut');
}

async function runAction(kind) {
  const r = shop.lastCut;
  if (!r || !r.cut_id || r.recorded || (actionFor(r) && actionFor(r).busy)) return;
  if (kind === 'record' && !(await confirmRecord(r))) return;
  const cutId = r.cut_id;
  action = { cutId, kind, busy: true, error: '', closed: false };
  emit('cut');
  try {
    const reply = kind === 'resend'
      ? await postCut('/api/cut/resend', { cut_id: cutId }, 'Sending the cut again')
      : await postCut('/api/cut/record', { cut_id: cutId }, 'Recording the cut');
    if (actionFor({ cut_id: cutId })) action = null;
    acceptCutReply(reply, kind, null);
  } catch (e) {
    const closed = e instanceof ApiError && e.status === 409;
    // A newer cut on the card keeps its own action.
    if (!action || action.cutId === cutId) {
      action = { cutId, kind, busy: false, error: e && e.message ? e.message : String(e), closed };
    }
    emit('cut');
    // Someone else sent or recorded this cut: the rolls, the cost and the estimate moved.
    if (closed) refreshShop();
  }
}

function confirmRecord(r) {
  const p = r.planned || {};
  const roll = shop.state.active_roll || {};
  const ft = p.used_ft !== undefined && p.used_ft !== null ? `${short(p.used_ft, 3)} ft` : 'the film of this job';
  const where = p.roll_id ? `${p.roll_id} (${p.film})` : (roll.id || 'the active roll');
  return confirmDialog({
    title: 'Record this cut?',
    confirmText: 'Record as cut',
    body: h('div', { 'data-testid': 'record-confirm' },
      h('p', { text: 'Use this when the job was cut another way, for example from the cutter’s own panel. Nothing is sent to the cutter.' }),
      h('p', {}, h('strong', { text: 'Film will be deducted: ' }), `${ft} off ${where}.`),
      h('p', {}, h('strong', { text: 'An invoice will be opened ' }), `for ${p.vehicle || 'this job'}.`)),
  });
}

// What a cut that was not recorded leaves to do: the plain statement that nothing was recorded,
// and Send again and Record as cut while the kept cut can still take them.
function pendingBlock(r) {
  const a = actionFor(r);
  const reached = !!r.printer; // the queue has the program; sending it again would cut it twice
  const busy = !!(a && a.busy);
  const parts = [h('p', { class: 'not-recorded', 'data-testid': 'cut-not-recorded' },
    h('strong', { text: 'Nothing was recorded: ' }), 'no film was taken off the roll and no invoice was opened.')];
  if (!a || !a.closed) {
    const buttons = [];
    if (!reached) {
      const running = busy && a.kind === 'resend';
      buttons.push(h('button', {
        type: 'button', class: 'btn btn-primary', 'data-testid': 'cut-resend', disabled: busy,
        'aria-busy': running ? 'true' : null, text: running ? 'Sending again…' : 'Send again',
        onclick: () => runAction('resend'),
      }));
    }
    const running = busy && a.kind === 'record';
    buttons.push(h('button', {
      type: 'button', class: 'btn', 'data-testid': 'cut-record', disabled: busy,
      'aria-busy': running ? 'true' : null, text: running ? 'Recording…' : 'Record as cut',
      onclick: () => runAction('record'),
    }));
    parts.push(h('p', { class: 'hint', text: reached
      ? 'If the cutter did cut it, Record as cut takes the film off the roll and opens the invoice.'
      : 'Fix the print queue (Admin → Plotter), then Send again. If the job was cut another way, Record as cut.' }));
    parts.push(h('div', { class: 'actions' }, buttons));
  }
  const out = [h('div', { class: 'warn-box', 'data-testid': 'cut-pending' }, parts)];
  if (a && a.error) {
    out.push(h('div', { class: 'error-box', role: 'alert', 'data-testid': 'cut-action-error' },
      h('strong', { text: a.kind === 'resend' ? 'Send again: ' : 'Record as cut: ' }), a.error));
  }
  return out;
}

function invoiceLines(r) {
  const est = r.estimate || {};
  const inv = r.invoice || {};
  if (!est.id) return [];
  return [
    h('p', {},
      h('strong', { text: inv.doc_kind === 'invoice' || est.doc_kind === 'invoice' ? 'Invoice written: ' : 'Estimate written: ' }),
      `${est.id} · ${inv.status || est.status || ''} · ${money(inv.total !== undefined ? inv.total : est.total)}`),
    h('p', {},
      invoiceLink(est.id, `Open invoice ${est.id}`, { class: 'btn', 'data-testid': 'open-invoice' }), ' ',
      h('a', { href: '/api/estimate/latest', target: '_blank', rel: 'noopener', class: 'btn', text: 'Estimate document' })),
  ];
}

// The lines of the outcome card for shop.lastCut; `onNewJob` opens the New job question. The
// card redraws on the "cut" topic (and on "estimate").
export function cutOutcomeLines(onNewJob) {
  const r = shop.lastCut;
  if (!r) return [];
  if (r.refused) {
    return [
      h('p', { class: 'bad-line', 'data-testid': 'cut-refused' }, h('strong', { text: 'Not cut: ' }), r.error),
      h('p', { text: 'Nothing was sent to the cutter and no film was taken.' }),
    ];
  }
  const lines = [];
  const est = r.estimate || {};
  const roll = r.active_roll;
  const taken = `${short(est.used_ft, 3)} ft taken off ${text(est.roll_id) || 'the roll'}`;
  if (r.recorded && r.via === 'record') {
    lines.push(h('p', { class: 'ok-line', 'data-testid': 'cut-recorded' },
      h('strong', { text: 'Recorded as cut (not sent by Vellumark): ' }), `${taken}.`));
  } else if (r.recorded) {
    lines.push(h('p', { class: 'ok-line', 'data-testid': 'cut-sent' },
      h('strong', { text: r.via === 'resend' ? 'Sent again to the cutter: ' : 'Sent to the cutter: ' }),
      `queue ${r.printer || '—'} (${r.bytes} bytes).`));
    if (r.queued_not_connected) {
      lines.push(h('p', { class: 'warn-line', 'data-testid': 'cut-queued' },
        h('strong', { text: 'Queued: the cutter is not connected. ' }),
        `The job waits in the print queue ${r.printer} until the cutter is connected.`));
    }
    lines.push(h('p', { class: 'ok-line', 'data-testid': 'cut-recorded' }, h('strong', { text: 'Recorded: ' }), `${taken}.`));
  } else {
    const busy = actionFor(r) && actionFor(r).busy;
    lines.push(h('p', { class: 'bad-line', 'data-testid': 'cut-not-sent' },
      h('strong', { text: r.printer ? `Sent to ${r.printer}, but not recorded: ` : 'Not sent to the cutter: ' }),
      r.error || 'the print queue refused the job.'));
    if (r.via === 'resend' && !busy) lines.push(h('p', { class: 'muted', text: 'Send again did not go through either.' }));
    // A clear that was skipped (no helper on this system) tells the technician nothing.
    const cleared = r.queue_cleared;
    if (cleared && cleared.message && !cleared.skipped) lines.push(h('p', { class: 'muted', text: cleared.message }));
  }
  if (r.scale_warning) lines.push(h('p', { class: 'warn-line', text: r.scale_warning }));
  lines.push(...invoiceLines(r));
  if (roll) lines.push(h('p', { text: `Film left on ${roll.id || 'the roll'} (${filmName(roll)}): ${short(roll.remaining_ft, 2)} ft` }));
  if (r.recorded) {
    lines.push(h('div', { class: 'actions' },
      h('button', { type: 'button', class: 'btn btn-primary', 'data-testid': 'outcome-new-job', text: 'New job', onclick: onNewJob })));
  } else {
    lines.push(...pendingBlock(r));
  }
  return lines;
}
