// Film catalog screen: brands and lines with VLTs and sizes, shop films, hidden rows, price and
// size edits, and the film technologies that prices are keyed by.
import { apiGet, apiPost } from '../api.js';
import { h, clear, field, text, money, withBusy, replace, inputNumber } from '../dom.js';
import { shop, merge } from '../store.js';
import { confirmDialog, formDialog, showError, showToast } from '../ui.js';

export function createFilmScreen() {
  let payload = null;
  const brand = h('select', { name: 'brand-filter' });
  const search = h('input', { type: 'search', placeholder: 'Line, kind or VLT', autocomplete: 'off' });
  const showHidden = h('input', { type: 'checkbox', id: 'film-show-hidden' });
  const table = h('tbody');
  const count = h('span', { class: 'muted' });
  const msg = h('div', { 'aria-live': 'polite' });
  const sizesBox = h('p', { class: 'muted sizes' });
  const techList = h('ul', { class: 'tech-list', 'data-testid': 'tech-list' });
  const techMsg = h('div', { 'aria-live': 'polite' });

  function rows() {
    return payload && Array.isArray(payload.films) ? payload.films : [];
  }

  function sizeName(id) {
    const sizes = payload && payload.catalog && Array.isArray(payload.catalog.sizes) ? payload.catalog.sizes : [];
    const s = sizes.find((x) => x.id === id);
    return s ? (s.label || `${s.width_in}" x ${s.length_ft} ft`) : id;
  }

  function apply(r) {
    payload = r;
    shop.state.film_catalog = r.catalog;
    if (Array.isArray(r.technologies)) shop.state.film_technologies = r.technologies;
    merge({ film_catalog: r.catalog });
    draw();
  }

  async function load() {
    clear(msg);
    try {
      apply(await apiGet('/api/catalog', { label: 'Loading the film catalog' }));
    } catch (e) {
      showError(msg, e, 'Film catalog');
    }
  }

  async function post(path, body, label, button) {
    clear(msg);
    return withBusy(button, null, async () => {
      try {
        const r = await apiPost(path, body, { label });
        apply(r);
        return r;
      } catch (e) {
        showError(msg, e);
        return null;
      }
    });
  }

  async function editRow(row) {
    const isShop = String(row.id).startsWith('c:');
    const inputs = {};
    const form = await formDialog({
      title: `Edit ${row.brand} ${row.line}${row.vlt !== null && row.vlt !== undefined ? ` ${row.vlt}%` : ''}`,
      build: (f) => {
        if (isShop) {
          inputs.brand = h('input', { type: 'text', value: text(row.brand) });
          inputs.line = h('input', { type: 'text', value: text(row.line) });
          inputs.vlt = h('input', { type: 'number', step: 'any', value: text(row.vlt) });
          f.append(field('Brand', inputs.brand), field('Line', inputs.line), field('VLT (%)', inputs.vlt));
        }
        inputs.sizes = h('input', { type: 'text', value: (row.sizes || []).join(', ') });
        inputs.list_price = h('input', { type: 'number', step: '0.01', min: '0', value: text(row.list_price) });
        f.append(field('Sizes (ids, comma separated)', inputs.sizes), field('List price ($)', inputs.list_price));
        if (isShop) {
          inputs.del = h('input', { type: 'checkbox' });
          f.append(h('div', { class: 'field check' }, inputs.del, h('label', { text: 'Delete this shop film' })));
          inputs.del.id = 'film-del-check';
          f.lastChild.lastChild.setAttribute('for', 'film-del-check');
        }
      },
    });
    if (!form) return;
    const body = { id: row.id, sizes: inputs.sizes.value };
    if (inputs.list_price.value.trim() !== '') body.list_price = inputNumber(inputs.list_price);
    if (isShop) {
      body.brand = inputs.brand.value.trim();
      body.line = inputs.line.value.trim();
      body.vlt = inputs.vlt.value.trim();
      if (inputs.del.checked) body.delete = true;
    }
    const r = await post('/api/catalog/update', body, 'Saving the film');
    if (r) showToast(true, 'Film saved', `${row.brand} ${row.line}`);
  }

  function draw() {
    const cat = payload ? payload.catalog || {} : {};
    const names = Array.isArray(cat.brand_names) ? cat.brand_names : [];
    const keep = brand.value;
    replace(brand, h('option', { value: '', text: 'All brands' }), ...names.map((n) => h('option', { value: n, text: n })));
    brand.value = names.includes(keep) ? keep : '';
    const words = search.value.trim().toLowerCase().split(/\s+/).filter(Boolean);
    const shown = rows().filter((r) => (!brand.value || r.brand === brand.value)
      && (showHidden.checked || !r.hidden)
      && words.every((w) => `${r.line} ${r.kind} ${r.vlt ?? ''} ${r.brand}`.toLowerCase().includes(w)));
    count.textContent = `${shown.length} of ${rows().length} rows`;
    clear(table);
    for (const r of shown) {
      const hideBtn = h('button', { type: 'button', class: 'btn btn-small', text: r.hidden ? 'Show' : 'Hide' });
      hideBtn.addEventListener('click', () => post('/api/catalog/update', { id: r.id, hidden: !r.hidden }, r.hidden ? 'Showing the row' : 'Hiding the row', hideBtn));
      table.append(h('tr', { class: r.hidden ? 'row-hidden' : '', 'data-row-id': r.id },
        h('td', { text: text(r.brand) }),
        h('td', {}, text(r.line), r.custom ? h('span', { class: 'badge badge-muted', text: 'shop' }) : null),
        h('td', { text: text(r.kind) }),
        h('td', { text: r.vlt === null || r.vlt === undefined ? '—' : `${r.vlt}%` }),
        h('td', { text: (r.sizes || []).map(sizeName).join(', ') }),
        h('td', { text: money(r.list_price) }),
        h('td', { text: r.hidden ? 'hidden' : '' }),
        h('td', { class: 'actions' }, hideBtn,
          h('button', { type: 'button', class: 'btn btn-small', text: 'Edit', onclick: () => editRow(r) }))));
    }
    const sizes = Array.isArray(cat.sizes) ? cat.sizes : [];
    sizesBox.textContent = sizes.length ? `Roll sizes: ${sizes.map((s) => `${s.id} = ${s.label || `${s.width_in}" x ${s.length_ft} ft`}`).join(' · ')}` : 'The catalog has no roll sizes.';
    drawTechs();
  }

  function drawTechs() {
    const techs = payload && Array.isArray(payload.technologies) ? payload.technologies : (shop.state.film_technologies || []);
    clear(techList);
    for (const t of techs) {
      const name = h('input', { type: 'text', value: text(t.name), 'aria-label': `Name of ${t.name}` });
      const active = h('input', { type: 'checkbox', checked: t.active !== false, id: `tech-act-${t.id}` });
      const save = h('button', { type: 'button', class: 'btn btn-small', text: 'Save' });
      const del = h('button', { type: 'button', class: 'btn btn-small btn-danger', text: t.builtin ? 'Deactivate' : 'Delete' });
      save.addEventListener('click', () => techPost('/api/technologies/save', { id: t.id, name: name.value.trim(), active: active.checked }, save));
      del.addEventListener('click', async () => {
        const ok = await confirmDialog({ title: `${t.builtin ? 'Deactivate' : 'Delete'} ${t.name}?`, body: h('p', { text: t.builtin ? 'Built-in technologies stay in the list as inactive.' : 'Prices keyed by this technology stop matching.' }), confirmText: t.builtin ? 'Deactivate' : 'Delete', danger: true });
        if (ok) techPost('/api/technologies/delete', { id: t.id }, del);
      });
      techList.append(h('li', { class: 'tech-row', 'data-tech-id': t.id },
        name, h('span', { class: 'check' }, active, h('label', { for: active.id, text: 'Active' })),
        h('span', { class: 'muted', text: t.builtin ? 'built-in' : 'shop' }), save, del));
    }
  }

  async function techPost(path, body, button) {
    clear(techMsg);
    await withBusy(button, null, async () => {
      try {
        const r = await apiPost(path, body, { label: 'Saving the technologies' });
        apply(r);
        showToast(true, 'Technologies saved', '');
      } catch (e) {
        showError(techMsg, e);
      }
    });
  }

  // Add a shop film.
  const fBrand = h('input', { type: 'text', required: true, autocomplete: 'off' });
  const fLine = h('input', { type: 'text', required: true, autocomplete: 'off' });
  const fVlt = h('input', { type: 'number', step: 'any', min: '0', max: '100' });
  const fSizes = h('input', { type: 'text', placeholder: 'size ids, comma separated' });
  const fPrice = h('input', { type: 'number', step: '0.01', min: '0' });
  const fKind = h('input', { type: 'text', value: 'tint' });
  const fBtn = h('button', { type: 'submit', class: 'btn btn-primary', text: 'Add shop film' });
  const addForm = h('form', { class: 'form-grid' },
    field('Brand', fBrand), field('Line', fLine), field('VLT (%)', fVlt), field('Sizes', fSizes),
    field('List price ($)', fPrice), field('Kind', fKind), fBtn);
  addForm.addEventListener('submit', async (e) => {
    e.preventDefault();
    const body = { brand: fBrand.value.trim(), line: fLine.value.trim(), vlt: fVlt.value.trim(), sizes: fSizes.value, kind: fKind.value.trim() };
    if (fPrice.value.trim() !== '') body.list_price = inputNumber(fPrice);
    const r = await post('/api/catalog/custom', body, 'Adding the film', fBtn);
    if (r) {
      showToast(true, 'Shop film added', `${body.brand} ${body.line}`);
      addForm.reset();
    }
  });

  const techName = h('input', { type: 'text', placeholder: 'e.g. Nano Ceramic', autocomplete: 'off' });
  const techAdd = h('button', { type: 'submit', class: 'btn', text: 'Add technology' });
  const techForm = h('form', { class: 'inline-fields' }, field('New technology', techName), techAdd);
  techForm.addEventListener('submit', async (e) => {
    e.preventDefault();
    await techPost('/api/technologies/save', { id: '', name: techName.value.trim() }, techAdd);
    techName.value = '';
  });

  brand.addEventListener('change', draw);
  search.addEventListener('input', draw);
  showHidden.addEventListener('change', draw);

  const root = h('div', { class: 'stack' },
    h('div', { class: 'card' },
      h('div', { class: 'card-head' }, h('h2', { text: 'Film catalog' }), count),
      h('div', { class: 'inline-fields' }, field('Brand', brand), field('Search', search),
        h('div', { class: 'field check' }, showHidden, h('label', { for: showHidden.id, text: 'Show hidden rows' }))),
      msg,
      h('div', { class: 'table-wrap' },
        h('table', { class: 'table', 'data-testid': 'film-table' },
          h('thead', {}, h('tr', {}, ['Brand', 'Line', 'Kind', 'VLT', 'Sizes', 'List price', '', ''].map((t) => h('th', { text: t })))),
          table)),
      sizesBox),
    h('div', { class: 'panel-row' },
      h('details', { class: 'card' }, h('summary', { text: 'Add a shop film' }), addForm),
      h('div', { class: 'card' }, h('h2', { text: 'Film technologies' }), techMsg, techList, techForm)));
  return { root, onShow: load };
}
