// Pricing screen: the price book. The shop's labor charge, its sell price per foot of each film
// technology and its flat-glass rates; the flat-rate packages with a price per technology, the
// window families each covers and how many pieces it needs; create, edit and delete, and drafts
// added from the kit patterns.
import { apiGet, apiPost } from '../api.js';
import { h, clear, field, money, text, short, withBusy } from '../dom.js';
import { shop, on, emit } from '../store.js';
import { confirmDialog, formDialog, showError, showInfo, showToast } from '../ui.js';
import { familyWords, readPrice, pricingTechnologies } from '../pricing_words.js';

function book() {
  const b = shop.state.price_book;
  return b && typeof b === 'object' ? b : {};
}

function packages() {
  return Array.isArray(shop.state.packages) ? shop.state.packages.filter((p) => p && typeof p === 'object') : [];
}

// Keeps the page's copy of the price book and packages and tells the other screens.
function keep(r) {
  if (r.price_book) shop.state.price_book = r.price_book;
  if (Array.isArray(r.packages)) shop.state.packages = r.packages;
  if (r.settings) shop.state.settings = r.settings;
  if (r.job_cost) {
    shop.state.job_cost = r.job_cost;
    emit('job');
  }
  emit('pricing');
}

function priceInput(value, name) {
  return h('input', { type: 'text', inputmode: 'decimal', autocomplete: 'off', class: 'narrow', name, value: value === undefined || value === null ? '' : String(value) });
}

function ratesCard() {
  const labor = priceInput('', 'labor');
  const archLabor = priceInput('', 'architectural_labor');
  const archSqft = priceInput('', 'architectural_per_sqft');
  const perFt = h('div', { class: 'rate-grid', 'data-testid': 'film-per-ft' });
  const msg = h('div', { 'aria-live': 'polite' });
  const save = h('button', { type: 'submit', class: 'btn btn-primary', 'data-testid': 'save-rates', text: 'Save prices' });
  const inputs = {};
  const form = h('form', { class: 'card', 'aria-label': 'Labor and film prices' },
    h('h2', { text: 'Labor and film prices' }),
    h('div', { class: 'inline-fields' },
      field('Install labor ($)', labor),
      field('Flat-glass labor ($)', archLabor),
      field('Flat glass per sq ft ($)', archSqft)),
    h('p', { class: 'hint', text: 'Install labor is added as a line when a quote includes labor, and is the labor of the job cost.' }),
    h('h3', { text: 'Sell price per foot of film' }),
    h('p', { class: 'hint', text: 'Used for rolls that have no price per foot of their own. Blank or 0 means the usual $8.00.' }),
    perFt, msg, h('div', { class: 'actions' }, save));

  function fill() {
    const b = book();
    const focus = document.activeElement;
    if (focus !== labor) labor.value = b.labor ?? '';
    if (focus !== archLabor) archLabor.value = b.architectural_labor ?? '';
    if (focus !== archSqft) archSqft.value = b.architectural_per_sqft ?? '';
    const per = b.film_per_ft && typeof b.film_per_ft === 'object' ? b.film_per_ft : {};
    clear(perFt);
    for (const k of Object.keys(inputs)) delete inputs[k];
    for (const t of pricingTechnologies(Object.keys(per))) {
      inputs[t.id] = priceInput(per[t.id] ?? '', `per_ft_${t.id}`);
      inputs[t.id].dataset.tech = t.id;
      perFt.append(field(`${t.name}${t.active ? '' : ' (not in use)'} ($/ft)`, inputs[t.id]));
    }
  }

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    clear(msg);
    const body = {};
    const checks = [
      [labor, 'labor', 'The install labor charge'],
      [archLabor, 'architectural_labor', 'The flat-glass labor charge'],
      [archSqft, 'architectural_per_sqft', 'The flat-glass price per square foot'],
    ];
    for (const [input, key, what] of checks) {
      const r = readPrice(input.value, what);
      input.setAttribute('aria-invalid', r.error ? 'true' : 'false');
      if (r.error) {
        showError(msg, r.error);
        input.focus();
        return;
      }
      if (r.value !== undefined) body[key] = r.value;
    }
    body.film_per_ft = {};
    for (const [id, input] of Object.entries(inputs)) {
      const r = readPrice(input.value, `The price per foot of ${id}`, 0);
      input.setAttribute('aria-invalid', r.error ? 'true' : 'false');
      if (r.error) {
        showError(msg, r.error);
        input.focus();
        return;
      }
      body.film_per_ft[id] = r.value;
    }
    await withBusy(save, 'Saving…', async () => {
      try {
        const r = await apiPost('/api/pricing/save', { price_book: body }, { label: 'Saving the price book' });
        keep(r);
        fill();
        showInfo(msg, 'Prices saved.');
      } catch (err) {
        showError(msg, err, 'Not saved');
      }
    });
  });
  return { root: form, fill };
}

// The package form: name, category, description, a price per technology, the window families
// and the pieces it needs. `draft` holds what was typed when the program refused it.
function packageForm(pkg, draft, problem) {
  const src = draft || pkg || {};
  const prices = src.prices && typeof src.prices === 'object' ? src.prices : {};
  const name = h('input', { type: 'text', name: 'name', autocomplete: 'off', value: text(src.name) });
  const category = h('input', { type: 'text', name: 'category', autocomplete: 'off', value: text(src.category) || 'Window Tint' });
  const description = h('input', { type: 'text', name: 'description', autocomplete: 'off', value: text(src.description) });
  const tags = h('input', { type: 'text', name: 'match_tags', autocomplete: 'off', value: (Array.isArray(src.match_tags) ? src.match_tags : []).join(', ') });
  const min = h('input', { type: 'text', inputmode: 'numeric', name: 'match_min', autocomplete: 'off', class: 'narrow', value: src.match_min ?? '' });
  const priceInputs = {};
  const priceBox = h('div', { class: 'rate-grid' });
  for (const t of pricingTechnologies(Object.keys(prices))) {
    priceInputs[t.id] = priceInput(prices[t.id] ?? '', `price_${t.id}`);
    priceBox.append(field(`${t.name} ($)`, priceInputs[t.id]));
  }
  const build = (f) => {
    if (problem) f.append(h('div', { class: 'error-box wide', role: 'alert', 'data-testid': 'package-refused', text: problem }));
    f.append(
      field('Name', name, 'Printed on estimate lines.'),
      field('Category', category),
      h('div', { class: 'field wide' }, h('label', { for: 'pkg-desc', text: 'Description' }), Object.assign(description, { id: 'pkg-desc' })),
      h('div', { class: 'wide' }, h('h3', { text: 'Price per film technology' }), h('p', { class: 'hint', text: '0 or blank: no price in that film.' }), priceBox),
      field('Window families (match tags)', tags, 'Blank: read from the name, such as front_doors or back_glass.'),
      field('Pieces it needs', min, 'Blank: read from the families (2 for a pair of doors).'));
  };
  // The typed values as the program wants them, or a sentence saying what is wrong.
  const read = () => {
    const out = { ...(pkg || {}) };
    const n = name.value.trim();
    if (!n) return { error: 'Give the package a name, such as Front Side Doors.' };
    out.name = n;
    out.category = category.value.trim() || 'Window Tint';
    out.description = description.value;
    out.prices = { ...((pkg && pkg.prices) || {}) };
    for (const [id, input] of Object.entries(priceInputs)) {
      const r = readPrice(input.value, `The ${id} price of ${n}`, 0);
      if (r.error) return { error: r.error };
      out.prices[id] = r.value;
    }
    out.match_tags = tags.value.split(',').map((s) => s.trim()).filter(Boolean);
    const m = min.value.trim();
    if (m === '') {
      delete out.match_min;
    } else if (!/^\d+$/.test(m) || Number(m) < 1) {
      return { error: `The pieces a package needs must be a whole number of 1 or more, such as 2 (“${m}” is not).` };
    } else {
      out.match_min = Number(m);
    }
    return { value: out };
  };
  return { build, read };
}

function packagesCard() {
  const body = h('tbody');
  const head = h('tr');
  const msg = h('div', { 'aria-live': 'polite' });
  const add = h('button', { type: 'button', class: 'btn btn-primary', 'data-testid': 'new-package', text: 'New package' });
  const fromPatterns = h('button', { type: 'button', class: 'btn', 'data-testid': 'packages-from-patterns', text: 'Add packages for kit pieces' });
  const root = h('div', { class: 'card' },
    h('div', { class: 'card-head' }, h('h2', { text: 'Packages' }), h('div', { class: 'actions' }, add, fromPatterns)),
    h('p', { class: 'hint', text: 'Selected pieces are priced with these packages: a pair of doors with a doors package, the whole rear with the rear package when all of it is cut.' }),
    msg,
    h('div', { class: 'table-wrap' }, h('table', { class: 'table', 'data-testid': 'package-table' }, h('thead', {}, head), body)));

  function draw() {
    const list = packages();
    const priceKeys = new Set();
    for (const p of list) for (const k of Object.keys(p.prices || {})) priceKeys.add(k);
    const techs = pricingTechnologies([...priceKeys]).filter((t) => t.active || priceKeys.has(t.id));
    clear(head);
    head.append(h('th', { text: 'Package' }), h('th', { text: 'Covers' }), h('th', { class: 'num', text: 'Pieces' }),
      ...techs.map((t) => h('th', { class: 'num', text: t.name })), h('th', { text: '' }));
    clear(body);
    if (!list.length) {
      body.append(h('tr', {}, h('td', { colspan: String(techs.length + 4), class: 'muted', text: 'No packages yet.' })));
      return;
    }
    for (const p of list) {
      const prices = p.prices || {};
      body.append(h('tr', { 'data-package-id': text(p.id) },
        h('td', {}, h('strong', { text: text(p.name) || text(p.id) }), p.from_patterns ? h('span', { class: 'badge badge-warn', text: ' set prices' }) : null,
          h('div', { class: 'muted small', text: text(p.category) })),
        h('td', { class: 'small', text: familyWords(p.match_tags) || '—' }),
        h('td', { class: 'num', text: p.match_min ? short(p.match_min, 0) : '—' }),
        ...techs.map((t) => h('td', { class: 'num', text: Number(prices[t.id]) ? money(prices[t.id]) : '—' })),
        h('td', {}, h('div', { class: 'actions' },
          h('button', { type: 'button', class: 'btn btn-small', 'data-testid': 'edit-package', text: 'Edit', onclick: () => edit(p) }),
          h('button', { type: 'button', class: 'btn btn-small btn-danger', 'data-testid': 'delete-package', text: 'Delete', onclick: () => remove(p) })))));
    }
  }

  async function edit(pkg, draft = null, problem = '') {
    const f = packageForm(pkg, draft, problem);
    let value = null;
    const form = await formDialog({
      title: pkg ? `Edit ${text(pkg.name) || text(pkg.id)}` : 'New package',
      build: f.build,
      validate: () => {
        const r = f.read();
        if (r.error) return r.error;
        value = r.value;
        return null;
      },
    });
    if (!form || !value) return;
    clear(msg);
    try {
      const r = await apiPost('/api/projects/package-save', { package: value }, { label: 'Saving the package' });
      keep(r);
      draw();
      showToast(true, 'Package saved', text(r.package && r.package.name));
    } catch (e) {
      // Open again with what was typed and the program's reason.
      await edit(pkg, value, e.message);
    }
  }

  async function remove(p) {
    const builtin = String(p.id || '').startsWith('default-');
    const go = await confirmDialog({
      title: `Delete ${text(p.name) || text(p.id)}?`,
      body: h('div', {},
        h('p', { text: 'Estimates already written keep their lines.' }),
        builtin ? h('p', { class: 'muted', text: 'This is a built-in package: it comes back with its built-in prices the next time a job is priced.' }) : null),
      confirmText: 'Delete',
      danger: true,
    });
    if (!go) return;
    clear(msg);
    try {
      keep(await apiPost('/api/projects/package-delete', { id: p.id }, { label: 'Deleting the package' }));
      draw();
    } catch (e) {
      showError(msg, e, 'Not deleted');
    }
  }

  add.addEventListener('click', () => edit(null));
  fromPatterns.addEventListener('click', () => withBusy(fromPatterns, 'Reading the kits…', async () => {
    clear(msg);
    try {
      const r = await apiPost('/api/pricing/sync-from-patterns', {}, { label: 'Adding packages for kit pieces' });
      keep(r);
      draw();
      showInfo(msg, text(r.message));
    } catch (e) {
      showError(msg, e, 'Could not read the kits');
    }
  }));
  return { root, draw };
}

export function createPriceBookScreen() {
  const rates = ratesCard();
  const pkgs = packagesCard();
  const msg = h('div', { 'aria-live': 'polite' });
  const root = h('div', { class: 'stack', 'data-testid': 'price-book' }, msg, rates.root, pkgs.root);

  function draw() {
    rates.fill();
    pkgs.draw();
  }

  async function onShow() {
    draw();
    try {
      const r = await apiGet('/api/pricing', { quiet: true });
      keep(r);
      draw();
    } catch (e) {
      showError(msg, e, 'Could not read the price book');
    }
  }

  on('pricing', pkgs.draw);
  return { root, onShow };
}
