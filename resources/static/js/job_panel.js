// The job panel shared by the vehicle and flat-glass screens: the nest to scale, the job cost,
// the customer contact, the Cut button with its confirmation, the outcome and the test square.
import { apiPost } from './api.js';
import { h, replace, clear, field, money, short, withBusy, filmName, text, inputNumber } from './dom.js';
import { shop, on, emit, merge, activeRoll, unverifiedPatterns } from './store.js';
import { drawNest } from './nest_view.js';
import { confirmDialog, showError, showToast } from './ui.js';
import { openInvoice } from './invoice_link.js';
import { createContactBox, contactValue } from './contact_box.js';

function costRows(jc) {
  const after = Number(jc.remaining_after_ft);
  return [
    ['Used', `${short(jc.used_ft, 3)} ft`],
    ['Film cost', money(jc.film_cost)],
    ['Film sale', money(jc.sell_film)],
    ['Per ft', money(jc.price_per_ft)],
    ['Labor', money(jc.labor)],
    ['Total', money(jc.job_total), 'total'],
    ['Profit', money(jc.profit)],
    ['Roll after', `${short(jc.remaining_after_ft, 2)} ft`, after < 0 ? 'bad' : ''],
  ];
}

export function createJobPanel(kind) {
  const root = h('section', { class: 'job-panel', 'aria-label': 'Nest and cut' });
  const nestBox = h('div', { class: 'nest-box', 'data-testid': `nest-${kind}` });
  const nestNote = h('div', { class: 'nest-note', 'aria-live': 'polite' });
  const costBox = h('dl', { class: 'cost-grid job-cost', 'data-testid': `cost-${kind}` });
  const hint = h('p', { class: 'hint' });
  const cutBtn = h('button', { type: 'button', class: 'btn btn-cut btn-big', 'data-testid': `cut-${kind}`, text: 'Cut' });
  const cutMsg = h('div', { class: 'cut-msg' });
  const outcome = h('div', { class: 'outcome', 'aria-live': 'polite', 'data-testid': `outcome-${kind}` });
  const outcomeCard = h('div', { class: 'card outcome-card', hidden: true }, h('h2', { text: 'Last cut' }), outcome);
  const sqSize = h('input', { type: 'number', min: '0', step: '0.25', value: '0.5', inputmode: 'decimal', class: 'narrow' });
  const sqBtn = h('button', { type: 'button', class: 'btn', text: 'Cut test square' });
  const sqMsg = h('div', { class: 'sq-msg', 'aria-live': 'polite' });

  const contact = createContactBox(kind);

  root.append(
    h('div', { class: 'card nest-card' },
      h('div', { class: 'card-head' }, h('h2', { text: 'Nest on the roll' }), nestNote),
      nestBox),
    h('div', { class: 'panel-row' },
      h('div', { class: 'card' }, h('h2', { text: 'Job cost' }), costBox, hint),
      h('div', { class: 'card cut-card' },
        h('h2', { text: 'Cut' }),
        cutBtn, cutMsg,
        h('div', { class: 'test-square' },
          field('Test square side (in)', sqSize), sqBtn, sqMsg))),
    outcomeCard,
    contact.root);

  function draw() {
    const st = shop.state;
    const placed = Array.isArray(st.placed) ? st.placed : [];
    drawNest(nestBox, st);
    clear(nestNote);
    if (st.nest_overflow || (st.overflow_pieces || []).length) {
      nestNote.append(h('span', { class: 'badge badge-bad', text: `Does not fit the roll: ${(st.overflow_pieces || []).join(', ')}` }));
    } else if (placed.length) {
      nestNote.append(h('span', { class: 'muted', text: `${placed.length} piece${placed.length === 1 ? '' : 's'} · ${short(st.used)} in used on a ${short(st.roll_width)} in roll` }));
    } else {
      nestNote.append(h('span', { class: 'muted', text: kind === 'glass' ? 'Enter a pane size to nest.' : 'Pick a kit and pieces to nest.' }));
    }
    const jc = st.job_cost || {};
    clear(costBox);
    for (const [k, v, cls] of costRows(jc)) {
      costBox.append(h('dt', { text: k }), h('dd', { class: cls || '', text: v }));
    }
    hint.textContent = jc.profit_hint || '';
    const mine = kind === 'glass' ? st.job_mode === 'architectural' : st.job_mode !== 'architectural';
    cutBtn.disabled = !placed.length || !mine;
    cutMsg.textContent = !placed.length ? 'Nothing nested to cut.'
      : (!mine ? (kind === 'glass' ? 'The current job is a vehicle kit; run a flat-glass job first.' : 'The current job is a flat-glass job; pick a kit to cut a vehicle.') : '');
    drawOutcome();
  }

  function drawOutcome() {
    const r = shop.lastCut;
    clear(outcome);
    outcomeCard.hidden = !r && !outcome.firstChild;
    if (!r) return;
    const est = r.estimate || {};
    const inv = r.invoice || {};
    const roll = r.active_roll;
    const lines = [];
    if (r.ok) {
      lines.push(h('p', { class: 'ok-line', 'data-testid': 'cut-sent' }, h('strong', { text: 'Sent to the cutter: ' }), `queue ${r.printer || '—'} (${r.bytes} bytes).`));
    } else {
      lines.push(h('p', { class: 'bad-line', 'data-testid': 'cut-not-sent' }, h('strong', { text: 'Not sent to the cutter: ' }), r.error || 'the print queue refused the job.'));
      if (r.queue_cleared && r.queue_cleared.message) lines.push(h('p', { class: 'muted', text: r.queue_cleared.message }));
    }
    if (r.scale_warning) lines.push(h('p', { class: 'warn-line', text: r.scale_warning }));
    if (est.id) {
      const link = h('a', { href: `/invoice.html?id=${encodeURIComponent(est.id)}`, class: 'btn', 'data-testid': 'open-invoice', text: `Open invoice ${est.id}` });
      link.addEventListener('click', (e) => { e.preventDefault(); openInvoice(est.id); });
      lines.push(h('p', {},
        h('strong', { text: inv.doc_kind === 'invoice' || est.doc_kind === 'invoice' ? 'Invoice written: ' : 'Estimate written: ' }),
        `${est.id} · ${inv.status || est.status || ''} · ${money(inv.total !== undefined ? inv.total : est.total)}`));
      lines.push(h('p', {}, link, ' ', h('a', { href: '/api/estimate/latest', target: '_blank', rel: 'noopener', class: 'btn', text: 'Estimate document' })));
    }
    if (roll) lines.push(h('p', { text: `Film left on ${roll.id || 'the roll'} (${filmName(roll)}): ${short(roll.remaining_ft, 2)} ft` }));
    outcome.append(...lines);
  }

  cutBtn.addEventListener('click', async () => {
    const st = shop.state;
    const rows = Array.isArray(st.pattern_status) ? st.pattern_status : [];
    const unverified = kind === 'glass' ? [] : unverifiedPatterns(rows);
    const roll = activeRoll();
    const jc = st.job_cost || {};
    const body = h('div', {},
      h('p', {}, h('strong', { text: st.vehicle || (kind === 'glass' ? 'Flat-glass job' : 'Job') })),
      h('p', { text: `${(st.placed || []).length} piece(s), ${short(jc.used_ft, 3)} ft of ${roll ? filmName(roll) : 'film'} (${short(st.roll_width)} in roll, ${short(roll ? roll.remaining_ft : 0, 2)} ft left).` }),
      h('p', { text: `Print queue: ${st.printer || 'none found — the estimate is still written'}.` }),
      (st.overflow_pieces || []).length
        ? h('p', { class: 'bad-line', text: `These pieces do not fit the roll width: ${st.overflow_pieces.join(', ')}.` }) : null,
      Number(jc.remaining_after_ft) < 0
        ? h('p', { class: 'bad-line', text: 'The roll does not have enough film left for this job.' }) : null,
      unverified.length
        ? h('div', { class: 'warn-box' },
          h('p', {}, h('strong', { text: 'Pattern scale not verified for: ' }), unverified.join(', ')),
          h('p', { text: 'These cut at their source geometry. Confirm fit in Admin → Pattern Scale Verification when you can.' }))
        : h('p', { class: 'ok-line', text: 'All pattern scales are verified.' }));
    const go = await confirmDialog({ title: 'Cut this job?', body, confirmText: 'Cut now' });
    if (!go) return;
    clear(outcome);
    await withBusy(cutBtn, 'Cutting… waiting for the print queue', async () => {
      try {
        const r = await apiPost('/api/cut', { customer: contactValue() }, { acceptNotOk: true, label: 'Sending the cut to the print queue' });
        if (r.ok === false && !r.estimate) throw new Error(r.error || 'The cut failed.');
        shop.lastCut = r;
        if (r.estimate) shop.state.last_estimate = r.estimate;
        shop.state.customer = { ...(shop.state.customer || {}), ...contactValue() };
        merge(r);
        emit('estimate');
        showToast(r.ok, r.ok ? 'Cut sent' : 'Cut not sent', r.ok ? `Queue ${r.printer}. Invoice ${r.estimate ? r.estimate.id : ''}.` : r.error);
      } catch (e) {
        shop.lastCut = null;
        drawOutcome();
        showError(outcome, e, 'Cut failed');
        outcomeCard.hidden = false;
        return;
      }
    });
    drawOutcome();
    // The outcome sits below the Cut button; bring it into view in the panel.
    if (root.isConnected && !root.closest('[hidden]')) outcomeCard.scrollIntoView({ block: 'nearest' });
  });

  sqBtn.addEventListener('click', async () => {
    const size = inputNumber(sqSize);
    clear(sqMsg);
    await withBusy(sqBtn, 'Sending…', async () => {
      try {
        const r = await apiPost('/api/test-square', size === undefined ? {} : { size }, { label: 'Sending the test square' });
        const sent = text(r.sent);
        const side = size === undefined ? 0.5 : size;
        replace(sqMsg, h('p', { class: sent.startsWith('file only') ? 'warn-line' : 'ok-line' },
          `${short(side)} in test square (${r.bytes} bytes): `,
          sent.startsWith('file only') ? `not sent, ${sent}` : `sent to ${sent}`));
      } catch (e) {
        showError(sqMsg, e, 'Test square');
      }
    });
  });

  on('job', draw);
  on('rolls', draw);
  on('estimate', drawOutcome);
  draw();
  return { root, draw };
}

