// The job panel shared by the vehicle and flat-glass screens: the nest to scale, the job cost,
// the customer contact, the Cut button with its confirmation, the outcome, New job and the test
// square.
import { apiGet, apiPost } from './api.js';
import { h, replace, clear, field, money, short, withBusy, filmName, text, readDecimal, keepFocus } from './dom.js';
import { shop, on, merge, activeRoll, scaleReview } from './store.js';
import { drawNest } from './nest_view.js';
import { createNestAdjust, savingWords } from './nest_adjust.js';
import { confirmDialog, showError } from './ui.js';
import { postCut, plannedCut, acceptCutReply, refuseCut, forgetLastCut, cutOutcomeLines } from './cut_outcome.js';
import { startNewJob } from './new_job.js';
import { createContactBox, contactValue } from './contact_box.js';

const MARGIN_IN = 0.5; // the nest's margin at each factory edge

// The width across the roll that the overflowing pieces need at the least: each may be turned a
// quarter, so its shorter side decides.
function overflowNeed(st) {
  const names = new Set(st.overflow_pieces || []);
  let need = 0;
  for (const p of Array.isArray(st.placed) ? st.placed : []) {
    if (!names.has(p.name || 'piece')) continue;
    const w = Number(p.w) || 0;
    const ht = Number(p.h) || 0;
    need = Math.max(need, Math.min(w, ht) || Math.max(w, ht));
  }
  return need;
}

// Rolls on the shelf, with film left, whose usable width could take the overflowing pieces;
// narrowest first. The nest decides after the switch; the confirmation shows its answer.
function widerRolls(st) {
  const need = overflowNeed(st);
  const width = Number(st.roll_width) || 0;
  const current = activeRoll();
  return (Array.isArray(st.rolls) ? st.rolls : [])
    .filter((r) => r && r.id && (!current || r.id !== current.id))
    .filter((r) => Number(r.width_in) > width && Number(r.width_in) - 2 * MARGIN_IN >= need - 1e-6 && Number(r.remaining_ft) > 0)
    .sort((a, b) => Number(a.width_in) - Number(b.width_in));
}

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
  ].concat(savingWords(jc, money) ? [['Tight nest', savingWords(jc, money), 'saving']] : []);
}

export function createJobPanel(kind) {
  const root = h('section', { class: 'job-panel', 'aria-label': 'Nest and cut' });
  const nestBox = h('div', { class: 'nest-box', 'data-testid': `nest-${kind}` });
  // The knife's path with the Admin → Plotter cutter controls, drawn over the nest on request.
  const pathBox = h('input', { type: 'checkbox', id: `knife-path-${kind}`, 'data-testid': `knife-path-toggle-${kind}` });
  const pathToggle = h('span', { class: 'path-toggle' }, pathBox, h('label', { for: pathBox.id, text: ' Show knife path' }));
  let knifePath = null;
  let pathFor = '';
  async function refreshPath(placed) {
    const key = JSON.stringify(placed.map((p) => [p.name, p.rotation, p.w, p.h, (p.segments || []).length, p.segments?.[0]?.[0]]));
    if (key === pathFor) return;
    pathFor = key;
    try {
      const r = await apiGet('/api/cut/path', { label: 'Tracing the knife path', quiet: true });
      if (pathFor !== key) return;
      knifePath = r;
      drawNest(nestBox, { ...shop.state, knife_path: knifePath });
    } catch {
      knifePath = null;
    }
  }
  pathBox.addEventListener('change', () => {
    pathFor = '';
    knifePath = null;
    draw();
  });
  const nestNote = h('div', { class: 'nest-note', 'aria-live': 'polite' });
  // The switch between the two nests: the standard one (slices across the roll) and the tight
  // one (true outlines packed along it, every sill still on a factory edge).
  const modeBtn = (mode, label) => h('button', {
    type: 'button', class: 'btn seg', 'data-mode': mode, 'data-testid': `nest-mode-${mode}-${kind}`, text: label,
    onclick: () => chooseMode(mode),
  });
  const modeSwitch = h('div', { class: 'nest-mode', role: 'group', 'aria-label': 'Nest' },
    modeBtn('standard', 'Standard nest'), modeBtn('tight', 'Tight nest'));
  const savingLine = h('p', { class: 'nest-saving', 'aria-live': 'polite', 'data-testid': `nest-saving-${kind}` });
  const modeMsg = h('div');
  const adjust = createNestAdjust(nestBox, kind, () => draw());
  let nestKey = '';
  async function chooseMode(mode) {
    if ((shop.state.nest_mode || 'standard') === mode && !shop.state.nest_adjusted) return;
    clear(modeMsg);
    try {
      merge(await apiPost('/api/nest', { nest_mode: mode }, { label: mode === 'tight' ? 'Packing the tight nest' : 'Laying the standard nest' }));
    } catch (e) {
      showError(modeMsg, e, 'Could not nest');
    }
  }
  const costBox = h('dl', { class: 'cost-grid job-cost', 'data-testid': `cost-${kind}` });
  const hint = h('p', { class: 'hint' });
  const cutBtn = h('button', { type: 'button', class: 'btn btn-cut btn-big', 'data-testid': `cut-${kind}`, text: 'Cut' });
  const cutMsg = h('div', { class: 'cut-msg' });
  const newJobBtn = h('button', { type: 'button', class: 'btn', 'data-testid': `new-job-${kind}`, text: 'New job', onclick: () => startNewJob() });
  const outcome = h('div', { class: 'outcome', 'aria-live': 'polite', 'data-testid': `outcome-${kind}` });
  const outcomeCard = h('div', { class: 'card outcome-card', hidden: true }, h('h2', { text: 'Last cut' }), outcome);
  // Text, not a number box: a number box hands over "" for "abc" or "1,5", and the square would
  // go out at the default size. The side is read here and refused in words when it is no number.
  const sqSize = h('input', { type: 'text', value: '0.5', inputmode: 'decimal', autocomplete: 'off', class: 'narrow', 'data-testid': `square-size-${kind}` });
  const sqBtn = h('button', { type: 'button', class: 'btn', text: 'Cut test square' });
  const sqMsg = h('div', { class: 'sq-msg', 'aria-live': 'polite' });

  const contact = createContactBox(kind);

  root.append(
    h('div', { class: 'card nest-card' },
      h('div', { class: 'card-head' }, h('h2', { text: 'Nest on the roll' }), nestNote, modeSwitch, pathToggle),
      savingLine, modeMsg, nestBox, adjust.msg, adjust.bar),
    h('div', { class: 'panel-row' },
      h('div', { class: 'card' }, h('h2', { text: 'Job cost' }), costBox, hint),
      h('div', { class: 'card cut-card' },
        h('h2', { text: 'Cut' }),
        cutBtn, cutMsg,
        h('div', { class: 'actions new-job' }, newJobBtn,
          h('span', { class: 'hint', text: kind === 'glass' ? 'Clears the panes, the nest and the customer.' : 'Clears the kit, the nest and the customer.' })),
        h('div', { class: 'test-square' },
          field('Test square side (in)', sqSize), sqBtn, sqMsg))),
    outcomeCard,
    contact.root);

  function draw() {
    const st = shop.state;
    const placed = Array.isArray(st.placed) ? st.placed : [];
    // A nest laid afresh (not moved by hand) drops the pick and the last refusal.
    const key = JSON.stringify([st.kit_id, st.roll_width, st.nest_mode, st.standard_used, placed.length]);
    if (key !== nestKey && !st.nest_adjusted) adjust.reset();
    nestKey = key;
    drawNest(nestBox, pathBox.checked && knifePath ? { ...st, knife_path: knifePath } : st, adjust.picked);
    adjust.drawBar();
    drawMode(st, placed);
    if (pathBox.checked) refreshPath(placed);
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

  function drawMode(st, placed) {
    const mode = st.nest_mode === 'tight' ? 'tight' : 'standard';
    for (const b of modeSwitch.querySelectorAll('button')) {
      b.setAttribute('aria-pressed', b.dataset.mode === mode ? 'true' : 'false');
      b.classList.toggle('on', b.dataset.mode === mode);
    }
    clear(savingLine);
    if (!placed.length) return;
    const jc = st.job_cost || {};
    const words = savingWords(jc, money);
    if (mode === 'tight' && words) {
      savingLine.append(h('strong', { text: `Tight nest ${words}` }),
        ` · ${short(st.used)} in instead of ${short(st.standard_used)} in`);
    } else if (mode === 'tight') {
      savingLine.append(`The tight nest is no shorter for these pieces; the standard nest is laid (${short(st.used)} in).`);
    } else {
      savingLine.append(h('span', { class: 'muted', text: 'Standard nest. Try the tight nest to pack the true outlines and save film.' }));
    }
    if (st.nest_adjusted) {
      savingLine.append(' ', h('span', { class: 'badge', 'data-testid': `nest-adjusted-${kind}`, text: 'Moved by hand' }), ' ',
        h('button', { type: 'button', class: 'btn btn-small', 'data-testid': `renest-${kind}`, text: 'Lay the nest again', onclick: () => relay() }));
    }
  }

  async function relay() {
    clear(modeMsg);
    try {
      merge(await apiPost('/api/nest', {}, { label: 'Laying the nest again' }));
    } catch (e) {
      showError(modeMsg, e, 'Could not nest');
    }
  }

  function drawOutcome() {
    keepFocus(outcome, 'data-testid', () => replace(outcome, ...cutOutcomeLines(() => startNewJob())));
    outcomeCard.hidden = !shop.lastCut;
  }

  // The confirmation follows the job while it is open: pieces that stick out of the roll would be
  // cut off the film, so "Cut now" stays off until they are left out or a wider roll is chosen,
  // from here or from the screens behind.
  function confirmBody(fixing, fixes) {
    const st = shop.state;
    const placed = Array.isArray(st.placed) ? st.placed : [];
    const over = Array.isArray(st.overflow_pieces) ? st.overflow_pieces : [];
    const roll = activeRoll();
    const jc = st.job_cost || {};
    const parts = [
      h('p', {}, h('strong', { text: st.vehicle || (kind === 'glass' ? 'Flat-glass job' : 'Job') })),
      h('p', { text: `${placed.length} piece(s), ${short(jc.used_ft, 3)} ft of ${roll ? filmName(roll) : 'film'} (${short(st.roll_width)} in roll, ${short(roll ? roll.remaining_ft : 0, 2)} ft left).` }),
      h('p', { text: st.printer ? `Print queue: ${st.printer}.`
        : 'Print queue: none found. The cut cannot be sent; nothing is recorded until it is sent again or recorded as cut.' }),
    ];
    // The header pill's reading: a queue whose cutter is not connected takes the job and holds it.
    if (st.printer && st.plotter_connected !== true) {
      parts.push(h('p', { class: 'warn-line', 'data-testid': 'cut-not-connected', text: 'The cutter is not connected; the job will wait in the print queue.' }));
    }
    if (over.length) {
      const actions = [];
      if (kind === 'vehicle' && st.kit_id && st.job_mode !== 'architectural') {
        actions.push(h('button', { type: 'button', class: 'btn', 'data-testid': 'leave-out-overflow', disabled: fixing, text: `Leave out ${over.join(', ')}`, onclick: () => fixes.leaveOut(over) }));
      }
      for (const r of widerRolls(st)) {
        actions.push(h('button', { type: 'button', class: 'btn', 'data-testid': 'use-wider-roll', 'data-roll-id': r.id, disabled: fixing, text: `Use ${r.id} · ${short(r.width_in)} in (${short(r.remaining_ft, 2)} ft left)`, onclick: () => fixes.useRoll(r) }));
      }
      parts.push(h('div', { class: 'error-box', 'data-testid': 'cut-overflow' },
        h('p', {}, h('strong', { text: `Sticks out of the ${short(st.roll_width)} in roll: ` }), over.join(', ')),
        h('p', { text: kind === 'glass'
          ? 'These panes are wider than the film and would be cut off the roll. Use a wider roll or smaller panes before cutting.'
          : 'These pieces would be cut off the film. Untick them or use a wider roll before cutting.' }),
        actions.length ? h('div', { class: 'actions' }, actions)
          : h('p', { text: 'No wider roll with film left is on the shelf.' })));
    }
    if (Number(jc.remaining_after_ft) < 0) {
      parts.push(h('p', { class: 'bad-line', text: 'The roll does not have enough film left for this job.' }));
    }
    if (kind !== 'glass') {
      // Only pieces with a safe status or a certification count as verified. Front rollups at
      // their file's own scale cut without a warning, yet their badge says "Needs calibration":
      // they are named here, never counted as verified.
      const { unverified, sourceScale } = scaleReview(Array.isArray(st.pattern_status) ? st.pattern_status : []);
      if (unverified.length) {
        parts.push(h('div', { class: 'warn-box', 'data-testid': 'scale-unverified' },
          h('p', {}, h('strong', { text: 'Pattern scale not verified for: ' }), unverified.join(', ')),
          h('p', { text: 'These cut at their source geometry. Confirm fit in Admin → Pattern Scale Verification when you can.' })));
      }
      if (sourceScale.length) {
        parts.push(h('p', { class: 'muted', 'data-testid': 'scale-source' },
          h('strong', { text: 'Not calibrated, cut at the pattern file’s own scale: ' }), sourceScale.join(', '), '.'));
      }
      if (!unverified.length && !sourceScale.length && placed.length) {
        parts.push(h('p', { class: 'ok-line', 'data-testid': 'scale-verified', text: 'All pattern scales are verified.' }));
      }
    }
    let reason = '';
    if (!placed.length) reason = 'Nothing nested to cut.';
    else if (over.length) reason = `“Cut now” is off while pieces stick out of the roll.`;
    if (reason) parts.push(h('p', { class: 'bad-line', 'data-testid': 'cut-blocked', text: reason }));
    return { node: h('div', {}, parts), blocked: !!reason };
  }

  cutBtn.addEventListener('click', async () => {
    const bodyBox = h('div', { 'aria-live': 'polite' });
    const go = await confirmDialog({
      title: 'Cut this job?',
      body: bodyBox,
      confirmText: 'Cut now',
      setup: ({ setConfirmEnabled, focusConfirm }) => {
        let fixing = false;
        let blocked = true;
        const fixMsg = h('div');
        const redraw = () => {
          const view = confirmBody(fixing, fixes);
          blocked = view.blocked;
          replace(bodyBox, view.node, fixMsg);
          setConfirmEnabled(!blocked && !fixing);
        };
        const fix = async (path, body, label) => {
          fixing = true;
          clear(fixMsg);
          redraw();
          try {
            merge(await apiPost(path, body, { label }));
          } catch (e) {
            showError(fixMsg, e, 'Could not change the job');
          } finally {
            fixing = false;
            redraw();
            // The pressed button is gone with the redraw; keep the keyboard in the dialog.
            if (!blocked) focusConfirm();
            else if (bodyBox.querySelector('button')) bodyBox.querySelector('button').focus();
          }
        };
        const fixes = {
          leaveOut: (names) => {
            const st = shop.state;
            const drop = new Set(names);
            const keep = (Array.isArray(st.selected) ? st.selected : []).filter((n) => !drop.has(n));
            return fix('/api/kit', { kit_id: st.kit_id, selected: keep }, 'Leaving out the pieces that do not fit');
          },
          useRoll: (r) => fix('/api/rolls/select', { id: r.id }, `Switching to ${r.id}`),
        };
        redraw();
        const offs = [on('job', redraw), on('rolls', redraw), on('plotter', redraw)];
        // The pill is read every few seconds; read it now, so the cable pulled a moment ago shows.
        apiGet('/api/plotter', { quiet: true }).then(merge).catch(() => {});
        return () => offs.forEach((off) => off());
      },
    });
    if (!go) return;
    const planned = plannedCut(shop.state, activeRoll());
    // The outcome of the cut before (and its Send again) gives way to this one.
    forgetLastCut();
    await withBusy(cutBtn, 'Cutting… waiting for the print queue', async () => {
      try {
        const contact = contactValue();
        const r = await postCut('/api/cut', { customer: contact }, 'Sending the cut to the print queue');
        shop.state.customer = { ...(shop.state.customer || {}), ...contact };
        acceptCutReply(r, 'cut', planned);
      } catch (e) {
        refuseCut(e);
      }
    });
    // The outcome sits below the Cut button; bring it into view in the panel.
    if (root.isConnected && !root.closest('[hidden]')) outcomeCard.scrollIntoView({ block: 'nearest' });
  });

  async function sendTestSquare() {
    clear(sqMsg);
    const read = readDecimal(sqSize.value, 'The test square side');
    let problem = read.error || '';
    if (!problem && read.value < 0) problem = 'The test square side cannot be negative. Type 0 for the bare frame or a side in inches, such as 0.5.';
    sqSize.setAttribute('aria-invalid', problem ? 'true' : 'false');
    if (problem) {
      showError(sqMsg, problem, 'Test square');
      sqSize.focus();
      return;
    }
    const size = read.value;
    await withBusy(sqBtn, 'Sending…', async () => {
      try {
        const r = await apiPost('/api/test-square', { size }, { label: 'Sending the test square' });
        const sent = text(r.sent);
        const what = size === 0 ? 'Bare frame, no square (side 0)' : `${short(size)} in test square`;
        replace(sqMsg, h('p', { class: sent.startsWith('file only') ? 'warn-line' : 'ok-line' },
          `${what} (${r.bytes} bytes): `,
          sent.startsWith('file only') ? `not sent, ${sent}` : `sent to ${sent}`));
      } catch (e) {
        showError(sqMsg, e, 'Test square');
      }
    });
  }

  sqBtn.addEventListener('click', sendTestSquare);
  sqSize.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !sqBtn.disabled) {
      e.preventDefault();
      sendTestSquare();
    }
  });

  on('job', draw);
  on('rolls', draw);
  on('estimate', drawOutcome);
  on('cut', drawOutcome);
  draw();
  return { root, draw };
}

