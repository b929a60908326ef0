// Rolls screen: the inventory with the active roll marked, add from the film catalog, select,
// edit, weigh, delete, and each roll's usage history.
import { apiPost } from '../api.js';
import { h, clear, field, text, short, money, withBusy, filmName, inputNumber, replace, keepFocus, readDecimal, dateText, timeText } from '../dom.js';
import { shop, on, merge } from '../store.js';
import { confirmDialog, formDialog, showError, showToast } from '../ui.js';

const CUSTOM = 'custom';

function catalog() {
  return shop.state.film_catalog && typeof shop.state.film_catalog === 'object' ? shop.state.film_catalog : {};
}

function brands() {
  const b = catalog().brands;
  return Array.isArray(b) ? b.map((x) => (typeof x === 'string' ? { name: x, lines: [] } : x)).filter((x) => x && x.name) : [];
}

function sizeText(sz) {
  return sz.label || `${short(sz.width_in)}" x ${short(sz.length_ft)} ft`;
}

function numIn(value, attrs = {}) {
  return h('input', { type: 'number', step: 'any', inputmode: 'decimal', value: value ?? '', ...attrs });
}

function addRollForm(onDone) {
  const brand = h('select', { name: 'brand' });
  const brandCustom = h('input', { type: 'text', name: 'brand_custom', autocomplete: 'off' });
  const line = h('select', { name: 'line' });
  const lineCustom = h('input', { type: 'text', name: 'line_custom', autocomplete: 'off' });
  const vlt = h('select', { name: 'vlt_pct' });
  const vltCustom = numIn('', { name: 'vlt_custom', min: '0', max: '100' });
  const size = h('select', { name: 'size' });
  const widthIn = numIn('', { name: 'width_in', min: '0' });
  const lengthFt = numIn('', { name: 'length_ft', min: '0' });
  const cost = numIn('', { name: 'purchase_cost', min: '0', step: '0.01' });
  const price = numIn('8', { name: 'price_per_ft', min: '0', step: '0.01' });
  const remaining = numIn('', { name: 'remaining_ft', min: '0' });
  const tech = h('select', { name: 'technology' });
  const kind = h('input', { type: 'text', name: 'kind', value: 'tint', autocomplete: 'off' });
  const notes = h('input', { type: 'text', name: 'notes', autocomplete: 'off' });
  const submit = h('button', { type: 'submit', class: 'btn btn-primary btn-big', text: 'Add roll' });
  const msg = h('div', { 'aria-live': 'polite' });
  const customBrandField = field('Custom brand', brandCustom);
  const customLineField = field('Custom line', lineCustom);
  const customVltField = field('Custom VLT (%)', vltCustom);
  const customSize = h('div', { class: 'inline-fields' }, field('Width (in)', widthIn), field('Length (ft)', lengthFt));

  function fillBrands() {
    replace(brand, ...brands().map((b) => h('option', { value: b.name, text: b.name })), h('option', { value: CUSTOM, text: 'Other brand…' }));
    fillLines();
  }
  function currentBrand() {
    return brands().find((b) => b.name === brand.value) || null;
  }
  function currentLine() {
    const b = currentBrand();
    return b && Array.isArray(b.lines) ? b.lines.find((l) => l.name === line.value) || null : null;
  }
  function fillLines() {
    const b = currentBrand();
    const lines = b && Array.isArray(b.lines) ? b.lines : [];
    replace(line, ...lines.map((l) => h('option', { value: l.name, text: l.name })), h('option', { value: CUSTOM, text: 'Other line…' }));
    customBrandField.hidden = brand.value !== CUSTOM;
    fillVlts();
  }
  function fillVlts() {
    const l = currentLine();
    const vlts = l && Array.isArray(l.vlts) ? l.vlts : [];
    replace(vlt, h('option', { value: '', text: 'No VLT' }), ...vlts.map((v) => h('option', { value: String(v), text: `${v}%` })), h('option', { value: CUSTOM, text: 'Other VLT…' }));
    if (vlts.length) vlt.value = String(vlts[0]);
    customLineField.hidden = line.value !== CUSTOM;
    if (l && l.kind) kind.value = l.kind;
    fillSizes();
    customVltField.hidden = vlt.value !== CUSTOM;
  }
  function fillSizes() {
    const l = currentLine();
    const all = Array.isArray(catalog().sizes) ? catalog().sizes : [];
    const ids = l && Array.isArray(l.sizes) && l.sizes.length ? l.sizes : all.map((x) => x.id);
    const presets = ids.map((id) => all.find((x) => x.id === id)).filter(Boolean);
    replace(size, ...presets.map((p) => h('option', { value: p.id, text: sizeText(p) })), h('option', { value: CUSTOM, text: 'Custom size…' }));
    customSize.hidden = size.value !== CUSTOM;
  }
  function fillTech() {
    const techs = (shop.state.film_technologies || []).filter((t) => t && t.active !== false);
    replace(tech, ...techs.map((t) => h('option', { value: t.id, text: t.name })));
  }
  brand.addEventListener('change', fillLines);
  line.addEventListener('change', fillVlts);
  vlt.addEventListener('change', () => { customVltField.hidden = vlt.value !== CUSTOM; });
  size.addEventListener('change', () => { customSize.hidden = size.value !== CUSTOM; });

  const form = h('form', { class: 'form-grid', 'aria-label': 'Add a roll' },
    field('Brand', brand), customBrandField,
    field('Line', line), customLineField,
    field('VLT', vlt), customVltField,
    field('Size', size), customSize,
    field('Purchase cost of the roll ($)', cost, 'What you paid — list price is not your cost.'),
    field('Sell price per foot ($)', price),
    field('Feet left (blank: full roll)', remaining),
    field('Technology', tech),
    field('Kind', kind),
    field('Notes', notes),
    submit, msg);

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    clear(msg);
    const body = {
      brand: brand.value, line: line.value, vlt_pct: vlt.value,
      size: size.value, purchase_cost: cost.value, price_per_ft: price.value,
      technology: tech.value, kind: kind.value.trim(), notes: notes.value,
    };
    if (brand.value === CUSTOM) body.brand_custom = brandCustom.value.trim();
    if (line.value === CUSTOM) body.line_custom = lineCustom.value.trim();
    if (vlt.value === CUSTOM) body.vlt_custom = vltCustom.value;
    if (size.value === CUSTOM) { body.width_in = inputNumber(widthIn); body.length_ft = inputNumber(lengthFt); }
    if (remaining.value.trim() !== '') body.remaining_ft = inputNumber(remaining);
    await withBusy(submit, 'Adding…', async () => {
      try {
        const r = await apiPost('/api/rolls', body, { label: 'Adding the roll' });
        merge(r);
        showToast(true, 'Roll added', `${r.roll ? r.roll.id : ''} is now the active roll.`);
        if (onDone) onDone();
      } catch (err) {
        showError(msg, err, 'Could not add the roll');
      }
    });
  });
  return { form, refresh: () => { fillBrands(); fillTech(); } };
}

// Scale units: grams per unit. The program stores and sends grams; the shop types what its
// scale shows.
const WEIGHT_UNITS = [['g', 'g', 1], ['kg', 'kg', 1000], ['lb', 'lb', 453.59237]];
const UNIT_KEY = 'vellumark.weightUnit';

function gramsPer(unit) {
  const u = WEIGHT_UNITS.find((x) => x[0] === unit);
  return u ? u[2] : 1;
}

function savedUnit() {
  try {
    const u = localStorage.getItem(UNIT_KEY);
    return WEIGHT_UNITS.some((x) => x[0] === u) ? u : 'g';
  } catch (e) {
    return 'g';
  }
}

const present = (v) => v !== null && v !== undefined && v !== '' && Number.isFinite(Number(v));

// Feet left that the weighing would store, worked out the way the program weighs (film weight
// over the full film weight times the length as bought, else over the grams per foot of the
// width and thickness), so a reading that empties or halves the roll is questioned before it is
// saved. null when the program would refuse the weighing; it then answers in its own words.
export function weighPreview(roll, { grams, core, full, mil }) {
  const coreG = present(core) ? Number(core) : (present(roll.core_weight_g) ? Number(roll.core_weight_g) : null);
  if (!present(grams) || coreG === null || Number(grams) < 0 || coreG < 0) return null;
  const film = Math.max(0, Number(grams) - coreG);
  const fullG = present(full) ? Number(full) : (present(roll.full_weight_g) ? Number(roll.full_weight_g) : null);
  if (fullG !== null) {
    const length = Number(roll.length_ft);
    if (fullG - coreG <= 0 || !(length > 0)) return null;
    return (film / (fullG - coreG)) * length;
  }
  const kind = String(roll.kind || roll.line || '').toLowerCase();
  const ppf = kind.includes('ppf') || kind.includes('paint') || kind.includes('tpu');
  const thick = present(mil) ? Number(mil) : (present(roll.mil) ? Number(roll.mil) : (ppf ? 8 : 2));
  const width = Number(roll.width_in);
  if (!(width > 0) || !(thick > 0)) return null;
  const gramsPerFt = ((width * 12 * thick) / 1000) * 16.387064 * (ppf ? 1.12 : 1.38);
  return film / gramsPerFt;
}

export function createRollsScreen() {
  const list = h('div', { class: 'roll-list', 'data-testid': 'roll-list' });
  const msg = h('div', { 'aria-live': 'polite' });
  const addBox = h('details', { class: 'card' }, h('summary', { text: 'Add a roll from the film catalog' }));
  const adder = addRollForm(() => { addBox.open = false; adder.form.reset(); adder.refresh(); });
  addBox.append(adder.form);

  async function post(path, body, label, button, busyText) {
    clear(msg);
    return withBusy(button, busyText, async () => {
      try {
        const r = await apiPost(path, body, { label });
        merge(r);
        return r;
      } catch (e) {
        showError(msg, e);
        return null;
      }
    });
  }

  async function editRoll(roll) {
    const inputs = {};
    const fields = [
      ['brand', 'Brand', 'text'], ['line', 'Line', 'text'], ['remaining_ft', 'Feet left', 'number'],
      ['purchase_cost', 'Purchase cost ($)', 'number'], ['price_per_ft', 'Sell price per foot ($)', 'number'],
      ['width_in', 'Width (in)', 'number'], ['length_ft', 'Length as bought (ft)', 'number'],
      ['core_weight_g', 'Empty core (g)', 'number'], ['full_weight_g', 'Full roll (g)', 'number'],
      ['mil', 'Thickness (mil)', 'number'], ['kind', 'Kind', 'text'], ['notes', 'Notes', 'text'],
    ];
    const form = await formDialog({
      title: `Edit ${roll.id}`,
      build: (f) => {
        for (const [k, label, type] of fields) {
          inputs[k] = h('input', { type, step: 'any', value: text(roll[k]), name: k, autocomplete: 'off' });
          f.append(field(label, inputs[k]));
        }
      },
    });
    if (!form) return;
    const body = { id: roll.id };
    for (const [k, , type] of fields) {
      const v = inputs[k].value.trim();
      const old = text(roll[k]);
      if (v === old) continue;
      body[k] = type === 'number' ? (v === '' ? '' : Number(v)) : v;
    }
    const r = await post('/api/rolls/update', body, 'Saving the roll');
    if (r) showToast(true, 'Roll saved', roll.id);
  }

  async function weighRoll(roll, out) {
    let unit = savedUnit();
    const grams = h('input', { type: 'text', inputmode: 'decimal', name: 'grams', autocomplete: 'off' });
    const unitSel = h('select', { name: 'weight_unit', class: 'unit-select', 'aria-label': 'Unit of the weights' },
      WEIGHT_UNITS.map(([v, label]) => h('option', { value: v, text: label })));
    unitSel.value = unit;
    // The core and full weights the roll already has, shown in the chosen unit until edited.
    const known = { core_weight_g: roll.core_weight_g, full_weight_g: roll.full_weight_g };
    const weightInputs = {};
    const shown = (g) => (present(g) ? short(Number(g) / gramsPer(unit), unit === 'g' ? 1 : 3) : '');
    for (const k of Object.keys(known)) {
      weightInputs[k] = h('input', { type: 'text', inputmode: 'decimal', name: k, id: `weigh-${k}`, autocomplete: 'off', value: shown(known[k]) });
      weightInputs[k].addEventListener('input', () => { weightInputs[k].dataset.edited = '1'; });
    }
    const mil = numIn(roll.mil ?? '', { name: 'mil', min: '0' });
    const labels = [];
    const unitLabel = (base) => {
      const l = h('span', { text: `${base} (${unit})` });
      labels.push([l, base]);
      return l;
    };
    const weightRow = h('div', { class: 'field wide' },
      h('label', { for: 'weigh-grams' }, unitLabel('Weight on the scale, core included')),
      h('div', { class: 'with-unit' }, grams, unitSel));
    grams.id = 'weigh-grams';
    unitSel.addEventListener('change', () => {
      unit = unitSel.value;
      try { localStorage.setItem(UNIT_KEY, unit); } catch (e) { /* the choice lasts this dialog */ }
      for (const [l, base] of labels) l.textContent = `${base} (${unit})`;
      for (const [k, input] of Object.entries(weightInputs)) if (!input.dataset.edited) input.value = shown(known[k]);
    });
    // Each weight as grams; undefined when blank and allowed to be, or when it still shows the
    // roll's own value (sent back rounded to the unit, it would change the stored grams).
    const readWeight = (input, what, needed) => {
      if (!needed && (input.value.trim() === '' || !input.dataset.edited)) return { value: undefined };
      const r = readDecimal(input.value, what, unit === 'g' ? '2500' : '2.5');
      if (r.error) return r;
      if (r.value < 0) return { error: `${what} cannot be negative.` };
      return { value: Number((r.value * gramsPer(unit)).toFixed(3)) };
    };
    let read = null;
    const form = await formDialog({
      title: `Weigh ${roll.id}`,
      submitText: 'Weigh',
      build: (f) => f.append(
        weightRow,
        h('div', { class: 'field' }, h('label', { for: 'weigh-core_weight_g' }, unitLabel('Empty core')), weightInputs.core_weight_g,
          h('span', { class: 'hint', text: 'Needed once; kept on the roll.' })),
        h('div', { class: 'field' }, h('label', { for: 'weigh-full_weight_g' }, unitLabel('Full roll when new')), weightInputs.full_weight_g,
          h('span', { class: 'hint', text: 'Optional: gives the calibrated method.' })),
        field('Film thickness (mil)', mil)),
      validate: () => {
        const g = readWeight(grams, 'The weight on the scale', true);
        const c = readWeight(weightInputs.core_weight_g, 'The empty core weight', false);
        const fl = readWeight(weightInputs.full_weight_g, 'The full roll weight', false);
        const m = mil.value.trim() === '' ? { value: undefined } : readDecimal(mil.value, 'The film thickness', '2');
        const bad = [g, c, fl, m].find((x) => x.error);
        if (bad) return bad.error;
        read = { grams: g.value, core: c.value, full: fl.value, mil: m.value };
        return null;
      },
    });
    if (!form || !read) return;
    const body = { id: roll.id, grams: read.grams };
    if (read.core !== undefined) body.core_weight_g = read.core;
    if (read.full !== undefined) body.full_weight_g = read.full;
    if (read.mil !== undefined) body.mil = read.mil;
    const box = () => list.querySelector(`[data-weigh-for="${CSS.escape(roll.id)}"]`) || out;
    // A reading that empties the roll or takes more than half of it is usually a slip (the wrong
    // unit, the core left out); ask before the roll's feet are overwritten.
    const before = Number(roll.remaining_ft);
    const after = weighPreview(roll, read);
    if (after !== null && before > 0 && (after < 0.005 || after < before / 2)) {
      const typed = unit === 'g' ? `${short(read.grams, 1)} g` : `${grams.value.trim()} ${unit} (${short(read.grams, 1)} g)`;
      const ok = await confirmDialog({
        title: `Save ${short(Math.max(0, after), 2)} ft left on ${roll.id}?`,
        body: h('div', { 'data-testid': 'weigh-question' },
          h('p', {}, h('strong', { text: after < 0.005 ? 'This weighing empties the roll: ' : 'This weighing takes more than half of the roll: ' }),
            `${short(before, 2)} ft now, ${short(Math.max(0, after), 2)} ft after.`),
          h('p', { text: `You entered ${typed} on the scale${read.core !== undefined ? `, core ${short(read.core, 1)} g` : (present(roll.core_weight_g) ? `, core ${short(roll.core_weight_g, 1)} g (kept on the roll)` : '')}. Check the unit and that the core weight is right.` })),
        confirmText: `Save ${short(Math.max(0, after), 2)} ft`,
        cancelText: 'Don’t save',
        danger: true,
      });
      if (!ok) {
        replace(box(), h('div', { class: 'info-box', role: 'status', 'data-testid': 'weigh-not-saved', text: `Not saved: ${roll.id} still shows ${short(before, 2)} ft left.` }));
        return;
      }
    }
    const r = await post('/api/rolls/weigh', body, 'Weighing the roll');
    if (r && r.weigh) {
      const w = r.weigh;
      replace(box(), h('div', { class: 'info-box', role: 'status' },
        h('strong', { text: `${short(w.remaining_ft, 2)} ft left` }),
        ` · method ${w.method === 'calibrated' ? 'calibrated from the full-roll weight' : 'estimated from width and thickness'} · ${w.note || ''}`,
        h('span', { class: 'muted', text: ` (scale ${short(w.grams, 1)} g, film ${short(w.film_g, 1)} g, ${short(w.mil, 2)} mil, ${short(w.grams_per_ft, 3)} g/ft)` })));
    }
  }

  function draw() {
    keepFocus(list, 'data-focus', drawList);
  }

  function drawList() {
    const rolls = Array.isArray(shop.state.rolls) ? shop.state.rolls : [];
    const activeId = shop.state.active_roll ? shop.state.active_roll.id : (rolls.find((r) => r.active) || {}).id;
    clear(list);
    if (!rolls.length) list.append(h('p', { class: 'muted', text: 'No rolls yet.' }));
    for (const roll of rolls) {
      const active = roll.id === activeId;
      const weighOut = h('div', { 'data-weigh-for': roll.id, 'aria-live': 'polite' });
      const selectBtn = h('button', { type: 'button', class: 'btn btn-primary', disabled: active, text: active ? 'Active' : 'Use this roll', 'data-action': 'select', 'data-focus': `${roll.id}:select` });
      selectBtn.addEventListener('click', async () => {
        const r = await post('/api/rolls/select', { id: roll.id }, 'Switching the roll', selectBtn, 'Switching…');
        if (r) {
          showToast(true, 'Active roll', `${roll.id} · ${short(roll.width_in)} in`);
          // The pressed button is now the disabled "Active" mark; keep the keyboard on this roll.
          const edit = list.querySelector(`[data-focus="${CSS.escape(`${roll.id}:edit`)}"]`);
          if (edit && document.activeElement === document.body) edit.focus();
        }
      });
      const delBtn = h('button', { type: 'button', class: 'btn btn-danger', text: 'Delete', 'data-action': 'delete', 'data-focus': `${roll.id}:delete` });
      delBtn.addEventListener('click', async () => {
        const ok = await confirmDialog({ title: `Delete ${roll.id}?`, body: h('p', { text: `${filmName(roll)}, ${short(roll.remaining_ft, 2)} ft left. Its usage history goes with it.` }), confirmText: 'Delete', danger: true });
        if (ok) await post('/api/rolls/delete', { id: roll.id }, 'Deleting the roll', delBtn, 'Deleting…');
      });
      const usage = Array.isArray(roll.usage) ? roll.usage : [];
      // Four columns that fit a card of 420 px: the estimate, customer and vehicle share one
      // cell. The table still scrolls inside the card should a name be longer than the card.
      const history = h('details', { class: 'usage' },
        h('summary', { text: `Usage history (${usage.length})` }),
        usage.length
          ? h('div', { class: 'usage-wrap' }, h('table', { class: 'table usage-table' },
            h('thead', {}, h('tr', {}, [['When'], ['Job'], ['Used ft', 'num'], ['Left ft', 'num']].map(([t, c]) => h('th', { class: c, text: t })))),
            h('tbody', {}, usage.map((u) => h('tr', {},
              h('td', { class: 'when' }, h('span', { text: dateText(u.created) }), ' ', h('span', { class: 'muted', text: timeText(u.created) })),
              h('td', { class: 'job' }, h('strong', { text: text(u.estimate_id) || '—' }), ' ',
                h('span', { class: 'muted', text: [text(u.customer), text(u.vehicle)].filter(Boolean).join(' · ') })),
              h('td', { class: 'num', text: short(u.used_ft, 3) }), h('td', { class: 'num', text: short(u.remaining_ft, 2) }))))))
          : h('p', { class: 'muted', text: 'No cuts from this roll yet.' }));
      list.append(h('article', { class: `card roll-card${active ? ' active' : ''}`, 'data-roll-id': roll.id },
        h('div', { class: 'roll-head' },
          h('h3', {}, active ? h('span', { class: 'badge badge-ok', text: 'ACTIVE' }) : null, ` ${roll.id} · ${filmName(roll)}`),
          h('span', { class: 'roll-left', text: `${short(roll.remaining_ft, 2)} ft left` })),
        h('p', { class: 'muted', text: `${short(roll.width_in)} in × ${short(roll.length_ft)} ft${roll.size_label ? ` (${roll.size_label})` : ''} · cost ${money(roll.purchase_cost)} · sells ${money(roll.price_per_ft)}/ft${roll.technology ? ` · ${roll.technology}` : ''}${roll.last_weigh_at ? ` · weighed ${dateText(roll.last_weigh_at)}` : ''}` }),
        roll.notes ? h('p', { class: 'muted', text: roll.notes }) : null,
        h('div', { class: 'actions' },
          selectBtn,
          h('button', { type: 'button', class: 'btn', text: 'Edit', 'data-action': 'edit', 'data-focus': `${roll.id}:edit`, onclick: () => editRoll(roll) }),
          h('button', { type: 'button', class: 'btn', text: 'Weigh', 'data-action': 'weigh', 'data-focus': `${roll.id}:weigh`, onclick: () => weighRoll(roll, weighOut) }),
          delBtn),
        weighOut,
        history));
    }
  }

  on('rolls', draw);
  const root = h('div', { class: 'stack' },
    h('div', { class: 'card-head' }, h('h2', { text: 'Film rolls' })),
    msg, list, addBox);
  return { root, onShow: () => { adder.refresh(); draw(); } };
}
