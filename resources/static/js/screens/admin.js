// Admin screen: the cutter's print queue (choice, diagnosis, clearing) and pattern scale
// verification (status of every piece of a kit, calibration by measured size).
import { apiGet, apiPost } from '../api.js';
import { h, clear, field, text, short, withBusy, replace, inputNumber, keepFocus } from '../dom.js';
import { shop, on, merge, statusTone, STATUS_WORDS } from '../store.js';
import { confirmDialog, showError, showInfo, showToast } from '../ui.js';
import { createSettingsSections } from './settings.js';
import { brandingSection } from './admin_branding.js';
import { appUpdateSection } from './admin_app_update.js';
import { createCutterControls } from '../cutter_controls.js';

// What the save stored differently from what was sent, in words. The program keeps a whole
// number of units per inch above zero and falls back to 1016 for anything else.
export function replacedValues(sent, saved) {
  const out = [];
  const typed = String(sent.units_per_inch ?? '').trim();
  const stored = Number(saved.units_per_inch);
  const n = Number(typed.replace(',', '.'));
  if (typed !== '' && Number.isFinite(stored) && (!Number.isFinite(n) || n !== stored)) {
    if (Number.isFinite(n) && Math.trunc(n) === stored && stored > 0) {
      out.push(`units per inch “${typed}” was stored as the whole number ${stored}.`);
    } else {
      out.push(`units per inch “${typed}” is not a whole number above 0, so the default ${stored} was stored.`);
    }
  } else if (typed === '' && Number.isFinite(stored)) {
    out.push(`units per inch was left blank, so the default ${stored} was stored.`);
  }
  return out;
}

function plotterSection() {
  const queueList = h('div', { class: 'queue-list', role: 'radiogroup', 'aria-label': 'Cutter print queue', 'data-testid': 'queue-list' });
  const language = h('select', {}, h('option', { value: 'hpgl', text: 'HP-GL' }), h('option', { value: 'gpgl', text: 'GP-GL' }));
  // Text: the program reads the value leniently and stores its default for anything unreadable;
  // the screen reports such a replacement instead of a number box silently sending "".
  const units = h('input', { type: 'text', inputmode: 'numeric', autocomplete: 'off', name: 'units_per_inch' });
  const origin = h('input', { type: 'text', autocomplete: 'off' });
  const saveBtn = h('button', { type: 'button', class: 'btn btn-primary btn-big', text: 'Save plotter settings' });
  const refreshBtn = h('button', { type: 'button', class: 'btn', text: 'Refresh queues' });
  const diagBtn = h('button', { type: 'button', class: 'btn btn-big', 'data-testid': 'diagnose', text: 'Diagnose' });
  const clearBtn = h('button', { type: 'button', class: 'btn btn-danger', text: 'Clear stuck queue' });
  const msg = h('div', { 'aria-live': 'polite' });
  const diagBox = h('div', { class: 'diag', 'aria-live': 'polite', 'data-testid': 'diagnosis' });
  const note = h('p', { class: 'muted' });
  const controls = createCutterControls();
  let chosen = null;
  // The saved settings last written into the form. The header's status poll redraws this
  // section every few seconds; the form follows only a real change of the saved settings, so a
  // language or origin being edited is not reset under the technician's hands.
  let shownSettings = null;

  function draw() {
    const st = shop.state;
    const settings = st.plotter || {};
    if (chosen === null) chosen = text(settings.queue);
    keepFocus(queueList, 'value', () => drawQueues(st));
    const sig = JSON.stringify(settings);
    if (sig !== shownSettings) {
      shownSettings = sig;
      language.value = settings.language === 'gpgl' ? 'gpgl' : 'hpgl';
      units.value = text(settings.units_per_inch ?? 1016);
      origin.value = text(settings.origin);
      controls.draw(settings);
    }
    note.textContent = `${st.gpgl_note || 'Cuts are always sent as HP-GL at 1016 units per inch.'} Now: ${st.plotter_state || 'disconnected'}${st.plotter_detail ? ` — ${st.plotter_detail}` : ''}.`;
  }

  function drawQueues(st) {
    const queues = Array.isArray(st.queues) ? st.queues : [];
    clear(queueList);
    const radios = [['', 'Auto-detect', 'Use the saved queue if it exists, else the first queue that looks like a cutter.', false]]
      .concat(queues.map((q) => [q.name, q.name, q.uri || 'no device URI', !!q.hint]));
    // Ids by position: queue names such as "Shop A" and "Shop_A" must not share a label.
    for (const [i, [value, label, sub, hint]] of radios.entries()) {
      const id = `plotter-queue-${i}`;
      const r = h('input', { type: 'radio', name: 'plotter-queue', value, id, checked: chosen === value });
      r.addEventListener('change', () => { chosen = value; });
      queueList.append(h('div', { class: `queue-row${hint ? ' queue-hint' : ''}` }, r,
        h('label', { for: id },
          h('strong', { text: label }), hint ? h('span', { class: 'badge badge-ok', text: 'looks like a cutter' }) : null,
          h('span', { class: 'muted queue-uri', text: sub }))));
    }
    if (!queues.length) queueList.append(h('p', { class: 'muted', text: 'No print queues found on this computer.' }));
  }

  async function refresh() {
    try {
      const p = await apiGet('/api/plotter', { label: 'Listing print queues' });
      merge(p);
      shop.state.gpgl_note = p.gpgl_note;
      draw();
    } catch (e) {
      showError(msg, e, 'Print queues');
    }
  }

  saveBtn.addEventListener('click', () => withBusy(saveBtn, 'Saving…', async () => {
    clear(msg);
    const sent = { queue: chosen || '', language: language.value, units_per_inch: units.value.trim(), origin: origin.value.trim() };
    const typed = controls.read();
    if (typed.problems.length) {
      showError(msg, new Error(typed.problems.join(' ')), 'Not saved');
      return;
    }
    Object.assign(sent, typed.values);
    try {
      const p = await apiPost('/api/plotter', sent, { label: 'Saving the plotter' });
      const saved = p.plotter || {};
      chosen = text(saved.queue);
      shownSettings = null; // show the stored (normalised) values, such as 1016 for 1016.9
      merge(p);
      draw();
      const replaced = replacedValues(sent, saved);
      showInfo(msg,
        h('strong', { text: 'Saved. ' }),
        `Cutter queue: ${chosen || 'auto-detect'}${p.printer ? ` (now ${p.printer})` : ''} · language ${saved.language === 'gpgl' ? 'GP-GL' : 'HP-GL'} · ${text(saved.units_per_inch)} units per inch · origin ${text(saved.origin) || 'none'}.`);
      if (replaced.length) {
        msg.append(h('div', { class: 'warn-box', role: 'status', 'data-testid': 'plotter-replaced' },
          h('strong', { text: 'Not stored as typed: ' }), replaced.join(' ')));
      }
    } catch (e) {
      showError(msg, e, 'Could not save');
    }
  }));

  const diagnose = () => withBusy(diagBtn, 'Checking…', async () => {
    clear(diagBox);
    try {
      const d = await apiPost('/api/plotter/diagnose', chosen ? { queue: chosen } : {}, { label: 'Diagnosing the cutter' });
      const checks = Array.isArray(d.checks) ? d.checks : [];
      diagBox.append(h('h3', { class: d.all_passed ? 'ok-line' : 'bad-line', text: d.all_passed ? `All checks passed for ${d.printer}.` : `Problem found${d.printer ? ` with ${d.printer}` : ''}.` }));
      diagBox.append(h('ol', { class: 'checks' }, checks.map((c) => h('li', { class: c.ok ? 'check-ok' : 'check-bad', 'data-ok': c.ok ? '1' : '0' },
        h('span', { class: `badge badge-${c.ok ? 'ok' : 'bad'}`, text: c.ok ? 'PASS' : 'FAIL' }), ' ',
        h('strong', { text: text(c.title) }), h('div', { class: 'muted', text: text(c.detail) })))));
      // A queue holding jobs: offer the same clear as the button below, then look again.
      const held = checks.find((c) => Number(c.jobs_waiting) > 0);
      if (held) {
        const offer = h('button', { type: 'button', class: 'btn btn-danger', 'data-testid': 'diag-clear', text: `Clear ${held.jobs_waiting} waiting job(s)` });
        offer.addEventListener('click', async () => { if (await clearQueue(offer)) await diagnose(); });
        diagBox.append(h('div', { class: 'actions' }, offer));
      }
      const first = d.first_failure;
      if (first && Array.isArray(first.fix) && first.fix.length) {
        diagBox.append(h('div', { class: 'warn-box' }, h('strong', { text: `To fix “${first.title}” (${d.os}):` }),
          h('ol', {}, first.fix.map((f) => h('li', { text: f })))));
      }
    } catch (e) {
      showError(diagBox, e, 'Diagnosis');
    }
  });
  diagBtn.addEventListener('click', diagnose);

  // True when the clear ran.
  async function clearQueue(button) {
    const ok = await confirmDialog({ title: 'Clear the cutter queue?', body: h('p', { text: 'Cancels every waiting job of the cutter queue and resumes it.' }), confirmText: 'Clear queue', danger: true });
    if (!ok) return false;
    let done = false;
    await withBusy(button, 'Clearing…', async () => {
      clear(msg);
      try {
        const r = await apiPost('/api/plotter/clear-queue', chosen ? { queue: chosen } : {}, { label: 'Clearing the queue' });
        merge(r);
        draw();
        showInfo(msg, r.message || (r.cleared ? 'Queue cleared.' : 'Nothing to clear.'),
          r.jobs_before !== undefined ? h('span', { class: 'muted', text: ` (jobs before ${r.jobs_before}, after ${r.jobs_after})` }) : null);
        done = true;
      } catch (e) {
        showError(msg, e, 'Clear queue');
      }
    });
    return done;
  }
  clearBtn.addEventListener('click', () => clearQueue(clearBtn));
  refreshBtn.addEventListener('click', () => withBusy(refreshBtn, 'Listing…', refresh));

  on('plotter', draw);
  const root = h('div', { class: 'card', id: 'admin-plotter' },
    h('h2', { text: 'Admin → Plotter' }),
    note,
    queueList,
    h('div', { class: 'inline-fields' }, field('Language', language), field('Units per inch', units), field('Origin', origin)),
    controls.root,
    h('div', { class: 'actions' }, saveBtn, refreshBtn, diagBtn, clearBtn),
    msg, diagBox);
  return { root, onShow: refresh };
}

function scaleSection() {
  const kit = h('select', { 'data-testid': 'scale-kit' });
  const table = h('tbody');
  const msg = h('div', { 'aria-live': 'polite' });
  const title = h('p', { class: 'muted' });

  function drawKits() {
    const kits = Array.isArray(shop.state.kits) ? shop.state.kits : [];
    const keep = kit.value || shop.state.kit_id || '';
    replace(kit, ...kits.map((k) => h('option', { value: k.id, text: k.label || k.id })));
    if (kits.some((k) => k.id === keep)) kit.value = keep;
  }

  async function load() {
    clear(msg);
    if (!kit.value) {
      clear(table);
      title.textContent = 'No kit to verify.';
      return;
    }
    try {
      const r = await apiPost('/api/patterns/status', { kit_id: kit.value }, { label: 'Reading pattern scales' });
      draw(r);
    } catch (e) {
      showError(msg, e, 'Pattern scales');
    }
  }

  function draw(r) {
    const rows = Array.isArray(r.patterns) ? r.patterns : [];
    // Measurements typed but not yet used survive a reload of the table (opening the screen
    // reloads it while the technician may already be typing).
    const typed = {};
    for (const input of table.querySelectorAll('input[data-measure]')) {
      const row = input.closest('tr');
      if (row && input.value !== '') typed[`${row.dataset.piece}\u0000${input.dataset.measure}`] = input.value;
    }
    const map = {};
    for (const p of rows) map[p.name] = p;
    shop.kitPatterns[r.kit_id || kit.value] = map;
    title.textContent = `${r.vehicle || kit.value}: ${rows.length} piece(s). Measure the cut test piece and enter its real width and height.`;
    clear(table);
    for (const p of rows) {
      const w = h('input', { type: 'number', step: 'any', min: '0', inputmode: 'decimal', 'aria-label': `Measured width of ${p.name} (in)`, class: 'narrow', 'data-measure': 'w' });
      const ht = h('input', { type: 'number', step: 'any', min: '0', inputmode: 'decimal', 'aria-label': `Measured height of ${p.name} (in)`, class: 'narrow', 'data-measure': 'h' });
      if (typed[`${p.name}\u0000w`] !== undefined) w.value = typed[`${p.name}\u0000w`];
      if (typed[`${p.name}\u0000h`] !== undefined) ht.value = typed[`${p.name}\u0000h`];
      const cal = h('button', { type: 'button', class: 'btn btn-small btn-primary', text: 'Calibrate' });
      const clr = h('button', { type: 'button', class: 'btn btn-small', text: 'Clear' });
      cal.addEventListener('click', () => withBusy(cal, '…', async () => {
        clear(msg);
        try {
          const res = await apiPost('/api/patterns/calibrate', { kit_id: kit.value, name: p.name, target_width_in: inputNumber(w) ?? 0, target_height_in: inputNumber(ht) ?? 0 }, { label: 'Calibrating' });
          const c = res.calibration || {};
          showToast(true, 'Calibrated', `${p.name}: scale ${short(c.scale_x, 4)} × ${short(c.scale_y, 4)} (${c.scale_mode || ''}).`);
          w.value = '';
          ht.value = '';
          await afterChange();
        } catch (e) {
          showError(msg, e, `Calibrate ${p.name}`);
        }
      }));
      clr.addEventListener('click', () => withBusy(clr, '…', async () => {
        clear(msg);
        try {
          await apiPost('/api/patterns/clear-calibration', { kit_id: kit.value, name: p.name }, { label: 'Clearing the calibration' });
          showToast(true, 'Calibration cleared', p.name);
          await afterChange();
        } catch (e) {
          showError(msg, e, `Clear ${p.name}`);
        }
      }));
      const status = p.error ? 'error' : p.scale_status;
      table.append(h('tr', { 'data-piece': p.name },
        h('td', { text: text(p.name) }),
        h('td', {}, h('span', { class: `badge badge-${p.error ? 'bad' : statusTone(status)}`, text: p.error ? 'Unreadable' : (STATUS_WORDS[status] || status) }),
          h('div', { class: 'muted small', text: text(p.error || p.scale_reason) })),
        h('td', { text: p.error ? '' : `${short(p.source_width_in, 3)} × ${short(p.source_height_in, 3)}` }),
        h('td', { text: p.error ? '' : `${short(p.width_in, 3)} × ${short(p.height_in, 3)}` }),
        h('td', { text: p.error ? '' : `${short(p.scale_x, 4)} × ${short(p.scale_y, 4)}` }),
        h('td', {}, w), h('td', {}, ht), h('td', { class: 'actions' }, cal, clr)));
    }
  }

  // A calibration reloads the kit as the job; bring the page's job up to date with it.
  async function afterChange() {
    await load();
    try {
      const st = await apiGet('/api/state', { quiet: true });
      merge(st);
    } catch (e) {
      // The Cut screen catches up at the next change.
    }
  }

  kit.addEventListener('change', load);
  on('kits', drawKits);
  const root = h('div', { class: 'card', id: 'admin-scale' },
    h('h2', { text: 'Admin → Pattern Scale Verification' }),
    h('div', { class: 'inline-fields' }, field('Kit', kit)),
    title, msg,
    h('div', { class: 'table-wrap' },
      h('table', { class: 'table', 'data-testid': 'scale-table' },
        h('thead', {}, h('tr', {}, ['Piece', 'Status', 'Source size (in)', 'Cut size (in)', 'Scale', 'Measured W', 'Measured H', ''].map((t) => h('th', { text: t })))),
        table)));
  return { root, onShow: () => { drawKits(); load(); } };
}

export function createAdminScreen() {
  const plotter = plotterSection();
  const scale = scaleSection();
  const settings = createSettingsSections();
  const branding = brandingSection();
  const appUpdate = appUpdateSection();
  const root = h('div', { class: 'stack' }, plotter.root, scale.root, settings.root, branding.root, appUpdate.root);
  return { root, onShow: () => { plotter.onShow(); scale.onShow(); settings.onShow(); branding.onShow(); appUpdate.onShow(); } };
}

