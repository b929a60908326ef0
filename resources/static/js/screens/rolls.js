// Rolls screen: the inventory with the active roll marked, add from the film catalog, select,
// edit, weigh, delete, and each roll's usage history.
import { apiPost } from '../api.js';
import { h, clear, field, text, short, money, withBusy, filmName, inputNumber, replace, keepFocus } from '../dom.js';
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
    const grams = numIn('', { name: 'grams', min: '0', required: true });
    const core = numIn(roll.core_weight_g ?? '', { name: 'core_weight_g', min: '0' });
    const full = numIn(roll.full_weight_g ?? '', { name: 'full_weight_g', min: '0' });
    const mil = numIn(roll.mil ?? '', { name: 'mil', min: '0' });
    const form = await formDialog({
      title: `Weigh ${roll.id}`,
      submitText: 'Weigh',
      build: (f) => f.append(
        field('Weight on the scale, core included (g)', grams),
        field('Empty core (g)', core, 'Needed once; kept on the roll.'),
        field('Full roll when new (g)', full, 'Optional: gives the calibrated method.'),
        field('Film thickness (mil)', mil)),
    });
    if (!form) return;
    const body = { id: roll.id, grams: inputNumber(grams) };
    if (core.value.trim() !== '') body.core_weight_g = inputNumber(core);
    if (full.value.trim() !== '') body.full_weight_g = inputNumber(full);
    if (mil.value.trim() !== '') body.mil = inputNumber(mil);
    const r = await post('/api/rolls/weigh', body, 'Weighing the roll');
    if (r && r.weigh) {
      const w = r.weigh;
      const box = list.querySelector(`[data-weigh-for="${CSS.escape(roll.id)}"]`) || out;
      replace(box, h('div', { class: 'info-box', role: 'status' },
        h('strong', { text: `${short(w.remaining_ft, 2)} ft left` }),
        ` · method ${w.method === 'calibrated' ? 'calibrated from the full-roll weight' : 'estimated from width and thickness'} · ${w.note || ''}`,
        h('span', { class: 'muted', text: ` (film ${short(w.film_g, 1)} g, ${short(w.mil, 2)} mil, ${short(w.grams_per_ft, 3)} g/ft)` })));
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
      const history = h('details', { class: 'usage' },
        h('summary', { text: `Usage history (${usage.length})` }),
        usage.length
          ? h('table', { class: 'table' },
            h('thead', {}, h('tr', {}, ['When', 'Estimate', 'Customer', 'Vehicle', 'Used ft', 'Left ft'].map((t) => h('th', { text: t })))),
            h('tbody', {}, usage.map((u) => h('tr', {},
              h('td', { text: text(u.created).replace('T', ' ').slice(0, 16) }), h('td', { text: text(u.estimate_id) }),
              h('td', { text: text(u.customer) }), h('td', { text: text(u.vehicle) }),
              h('td', { text: short(u.used_ft, 3) }), h('td', { text: short(u.remaining_ft, 2) })))))
          : h('p', { class: 'muted', text: 'No cuts from this roll yet.' }));
      list.append(h('article', { class: `card roll-card${active ? ' active' : ''}`, 'data-roll-id': roll.id },
        h('div', { class: 'roll-head' },
          h('h3', {}, active ? h('span', { class: 'badge badge-ok', text: 'ACTIVE' }) : null, ` ${roll.id} · ${filmName(roll)}`),
          h('span', { class: 'roll-left', text: `${short(roll.remaining_ft, 2)} ft left` })),
        h('p', { class: 'muted', text: `${short(roll.width_in)} in × ${short(roll.length_ft)} ft${roll.size_label ? ` (${roll.size_label})` : ''} · cost ${money(roll.purchase_cost)} · sells ${money(roll.price_per_ft)}/ft${roll.technology ? ` · ${roll.technology}` : ''}${roll.last_weigh_at ? ` · weighed ${text(roll.last_weigh_at).slice(0, 10)}` : ''}` }),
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
