// The job's customer on the cutting screens: find a stored customer or type a new contact, save
// it to the customer list, and decode the VIN into year, make and model (the kit search can
// take the decoded vehicle as its query). The contact typed here is what a cut sends.
import { apiGet, apiPost, query } from './api.js';
import { h, clear, field, text, withBusy } from './dom.js';
import { shop, on, emit } from './store.js';
import { showError, showInfo, showToast } from './ui.js';
import { CONTACT_FIELDS, customerName, decodedVehicle, jobContact, jobCustomer, mergeCrm, vehicleLabel } from './crm.js';

// Every box shows the same contact: a name typed on the vehicle screen shows on the glass one.
const boxes = [];

function inputsValue(inputs) {
  const c = {};
  for (const [k] of CONTACT_FIELDS) c[k] = inputs[k] ? inputs[k].value.trim() : '';
  return c;
}

// The contact the next cut sends.
export function contactValue() {
  return boxes.length ? inputsValue(boxes[0].inputs) : {};
}

function normalVin(v) {
  return text(v).replace(/[^A-Za-z0-9]/g, '').toUpperCase();
}

export function createContactBox(kind) {
  const inputs = {};
  const grid = h('div', { class: 'contact-grid' });
  for (const [k, label] of CONTACT_FIELDS) {
    inputs[k] = h('input', { type: k === 'email' ? 'email' : 'text', autocomplete: 'off', name: k, 'data-testid': `contact-${k}` });
    inputs[k].addEventListener('input', () => {
      for (const b of boxes) if (b.inputs !== inputs) b.inputs[k].value = inputs[k].value;
      // The page's copy follows the typing, so a redraw of the job keeps what was typed.
      shop.state.customer = { ...jobContact(), [k]: inputs[k].value };
      if (k === 'vin') drawVehicle();
    });
    if (k !== 'vin') grid.append(field(label, inputs[k]));
  }
  inputs.vin.setAttribute('autocapitalize', 'characters');
  inputs.vin.setAttribute('spellcheck', 'false');
  inputs.vin.maxLength = 40;
  const decodeBtn = h('button', { type: 'button', class: 'btn', 'data-testid': `vin-decode-${kind}`, text: 'Decode VIN' });
  const vinRow = h('div', { class: 'vin-row' }, field('VIN', inputs.vin, '17 characters, no I, O or Q'), decodeBtn);

  const year = h('output', { class: 'vehicle-val', 'data-testid': `vin-year-${kind}` });
  const make = h('output', { class: 'vehicle-val', 'data-testid': `vin-make-${kind}` });
  const model = h('output', { class: 'vehicle-val', 'data-testid': `vin-model-${kind}` });
  const extra = h('span', { class: 'muted small' });
  const kitBtn = h('button', { type: 'button', class: 'btn btn-small', 'data-testid': `vin-kits-${kind}`, hidden: true });
  const vehicleBox = h('div', { class: 'decoded-vehicle', hidden: true },
    h('dl', { class: 'vehicle-grid' },
      h('dt', { text: 'Year' }), h('dd', {}, year),
      h('dt', { text: 'Make' }), h('dd', {}, make),
      h('dt', { text: 'Model' }), h('dd', {}, model)),
    extra, kind === 'glass' ? null : kitBtn);
  const vinMsg = h('div', { 'aria-live': 'polite', 'data-testid': `vin-msg-${kind}` });

  const search = h('input', { type: 'search', placeholder: 'Name, phone, e-mail, VIN…', autocomplete: 'off', 'data-testid': `contact-search-${kind}` });
  const results = h('ul', { class: 'contact-results', 'aria-label': 'Matching customers', hidden: true });
  const who = h('span', { class: 'contact-who', 'data-testid': `contact-who-${kind}` });
  const saveBtn = h('button', { type: 'button', class: 'btn btn-primary', 'data-testid': `contact-save-${kind}`, text: 'Save to customers' });
  const newBtn = h('button', { type: 'button', class: 'btn', text: 'New contact' });
  const msg = h('div', { 'aria-live': 'polite' });

  // Folded by default, as the cut needs no customer; the summary names the one it has.
  const root = h('details', { class: 'card contact-card', 'data-testid': `contact-box-${kind}` },
    h('summary', {}, h('span', { class: 'contact-title', text: 'Customer for this job' }), who),
    h('div', { class: 'contact-find' }, field('Find a customer', search), results),
    grid, vinRow, vinMsg, vehicleBox,
    h('div', { class: 'actions' }, saveBtn, newBtn), msg);

  const box = { inputs };
  boxes.push(box);

  function fill() {
    const c = jobContact();
    for (const [k] of CONTACT_FIELDS) {
      if (document.activeElement !== inputs[k]) inputs[k].value = text(c[k]);
    }
    drawWho();
    drawVehicle();
  }

  function drawWho() {
    const c = jobCustomer();
    const typed = CONTACT_FIELDS.some(([k]) => k !== 'vin' && text(jobContact()[k]).trim());
    who.textContent = c ? `${customerName(c)} · in the customer list`
      : (typed ? 'new contact · added to the list with its first cut' : 'none yet');
    who.classList.toggle('ok-line', !!c);
  }

  function drawVehicle() {
    const v = decodedVehicle();
    const shown = v.vin && normalVin(inputs.vin.value) === v.vin;
    vehicleBox.hidden = !shown;
    if (!shown) return;
    year.textContent = text(v.year);
    make.textContent = text(v.make);
    model.textContent = text(v.model);
    extra.textContent = [v.trim, v.body_class, v.plant].map(text).filter(Boolean).join(' · ');
    const q = [v.year, v.make, v.model].map(text).filter(Boolean).join(' ');
    kitBtn.textContent = `Find kits for ${q}`;
    kitBtn.hidden = !q;
    kitBtn.dataset.query = q;
  }

  // Search as you type, on the back end's rules; only the last answer is drawn.
  let asked = 0;
  let timer = null;
  async function findCustomers() {
    const q = search.value.trim();
    const mine = ++asked;
    if (!q) {
      results.hidden = true;
      clear(results);
      return;
    }
    try {
      const r = await apiGet(`/api/crm${query({ q })}`, { quiet: true });
      if (mine !== asked) return;
      drawResults(Array.isArray(r.customers) ? r.customers : []);
    } catch (e) {
      if (mine === asked) showError(msg, e, 'Could not search the customers');
    }
  }

  function drawResults(list) {
    clear(results);
    results.hidden = false;
    if (!list.length) {
      results.append(h('li', { class: 'muted', text: 'No customer matches. Type the contact below to add one.' }));
      return;
    }
    for (const c of list.slice(0, 8)) {
      const vehicles = Array.isArray(c.vehicles) ? c.vehicles : [];
      const btn = h('button', { type: 'button', class: 'contact-pick', 'data-customer-id': text(c.id) },
        h('strong', { text: customerName(c) }),
        h('span', { class: 'muted', text: ` ${[c.business, c.phone, c.email].map(text).filter(Boolean).join(' · ')}` }),
        vehicles.length ? h('span', { class: 'muted small', text: ` · ${vehicles.map(vehicleLabel).join(', ')}` }) : null);
      btn.addEventListener('click', () => choose(c));
      results.append(h('li', {}, btn));
    }
    if (list.length > 8) results.append(h('li', { class: 'muted small', text: `${list.length - 8} more: type more of the name.` }));
  }

  async function postCustomer(body, label) {
    clear(msg);
    const r = await apiPost('/api/customer', body, { label });
    mergeCrm(r);
    return r;
  }

  async function choose(c) {
    const body = { customer_id: c.id };
    for (const [k] of CONTACT_FIELDS) body[k] = text(c[k]);
    try {
      await postCustomer(body, 'Setting the job\'s customer');
      search.value = '';
      results.hidden = true;
      clear(results);
      showToast(true, 'Customer set', `${customerName(c)} is this job's customer.`);
    } catch (e) {
      showError(msg, e, 'Could not set the customer');
    }
  }

  saveBtn.addEventListener('click', async () => {
    const body = inputsValue(inputs);
    const current = jobCustomer();
    if (current) body.customer_id = current.id;
    const v = decodedVehicle();
    if (v.vin && normalVin(body.vin) === v.vin) {
      body.vehicle = { ...v, label: [v.year, v.make, v.model].map(text).filter(Boolean).join(' ') };
    }
    await withBusy(saveBtn, 'Saving…', async () => {
      try {
        const r = await postCustomer(body, 'Saving the customer');
        showInfo(msg, `Saved as ${customerName(r.customer_record || {})}.`);
      } catch (e) {
        showError(msg, e, 'Could not save the customer');
      }
    });
  });

  newBtn.addEventListener('click', () => {
    for (const b of boxes) for (const [k] of CONTACT_FIELDS) b.inputs[k].value = '';
    shop.state.customer = {};
    shop.state.customer_id = '';
    emit('contact');
    inputs.first.focus();
  });

  decodeBtn.addEventListener('click', async () => {
    clear(vinMsg);
    const vin = inputs.vin.value;
    const current = jobCustomer();
    const body = { vin };
    if (current) body.customer_id = current.id;
    vinMsg.setAttribute('aria-busy', 'true');
    showInfo(vinMsg, h('span', { class: 'spinner', 'aria-hidden': 'true' }), ' Asking the VIN decoder…');
    await withBusy(decodeBtn, 'Decoding…', async () => {
      try {
        const r = await apiPost('/api/vin-decode', body, { label: 'Decoding the VIN' });
        clear(vinMsg);
        mergeCrm(r);
        for (const b of boxes) b.inputs.vin.value = text(r.vehicle.vin);
        drawVehicle();
      } catch (e) {
        showError(vinMsg, e, 'VIN not decoded');
      } finally {
        vinMsg.removeAttribute('aria-busy');
      }
    });
  });

  kitBtn.addEventListener('click', () => emit('kit-query', kitBtn.dataset.query || ''));

  search.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(findCustomers, 120);
  });
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      search.value = '';
      findCustomers();
    }
  });

  // After a cut the back end has brought the customer list up to date.
  let seenCut = null;
  on('estimate', async () => {
    const cut = shop.lastCut && shop.lastCut.estimate ? shop.lastCut.estimate.id : null;
    if (!cut || cut === seenCut) return;
    seenCut = cut;
    try {
      mergeCrm({ customers: (await apiGet('/api/crm', { quiet: true })).customers });
    } catch (e) {
      // The list is read again with the next search.
    }
  });
  on('contact', fill);
  on('customers', drawWho);
  on('job', fill);
  fill();
  return { root, fill };
}
