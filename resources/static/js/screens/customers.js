// Customers screen: search as you type, one form to add or edit a customer (contact, notes and
// the standing discount), delete with a confirmation, the customer's vehicles and job history,
// and making a customer the current job's customer.
import { apiGet, apiPost, query } from '../api.js';
import { h, clear, field, text, short, money, withBusy, keepFocus, dateText } from '../dom.js';
import { shop, on } from '../store.js';
import { confirmDialog, showError, showInfo, showToast } from '../ui.js';
import { invoiceLink } from '../invoice_link.js';
import { CONTACT_FIELDS, customerName, customers, mergeCrm, vehicleLabel } from '../crm.js';

// Drawing thousands of rows costs more than it helps: the search narrows the rest.
const SHOWN = 200;

const FORM_FIELDS = CONTACT_FIELDS.concat([['notes', 'Notes']]);

function numberText(v) {
  return v === null || v === undefined || v === '' ? '' : String(v);
}

export function createCustomersScreen() {
  const search = h('input', { type: 'search', placeholder: 'Name, phone, e-mail, VIN, vehicle…', autocomplete: 'off', 'data-testid': 'crm-search' });
  const count = h('div', { class: 'muted kit-msg', 'aria-live': 'polite', 'data-testid': 'crm-count' });
  const list = h('ul', { class: 'kit-list customer-list', 'aria-label': 'Customers', 'data-testid': 'crm-list' });
  const newBtn = h('button', { type: 'button', class: 'btn btn-primary', 'data-testid': 'crm-new', text: 'New customer' });

  const title = h('h2', { text: 'New customer' });
  const inputs = {};
  const form = h('form', { class: 'form-grid crm-form', 'aria-label': 'Customer', 'data-testid': 'crm-form' });
  for (const [k, label] of FORM_FIELDS) {
    inputs[k] = k === 'notes'
      ? h('textarea', { name: k, rows: '2' })
      : h('input', { type: k === 'email' ? 'email' : 'text', name: k, autocomplete: 'off' });
    inputs[k].dataset.testid = `crm-${k}`;
    const f = field(label, inputs[k]);
    if (k === 'notes') f.classList.add('span-2');
    form.append(f);
  }
  inputs.discount_percent = h('input', { type: 'number', step: 'any', min: '0', max: '100', inputmode: 'decimal', name: 'discount_percent', 'data-testid': 'crm-discount_percent' });
  inputs.discount_amount = h('input', { type: 'number', step: '0.01', min: '0', inputmode: 'decimal', name: 'discount_amount', 'data-testid': 'crm-discount_amount' });
  form.append(
    h('fieldset', { class: 'discount-fields' },
      h('legend', { text: 'Standing discount on every job' }),
      h('div', { class: 'inline-fields' },
        field('Percent off (%)', inputs.discount_percent),
        field('Flat amount off ($)', inputs.discount_amount)),
      h('p', { class: 'hint', text: 'Leave blank or 0 for no standing discount.' })));
  const saveBtn = h('button', { type: 'submit', class: 'btn btn-primary btn-big', 'data-testid': 'crm-save', text: 'Save customer' });
  const useBtn = h('button', { type: 'button', class: 'btn btn-big', 'data-testid': 'crm-use', text: 'Use for the current job' });
  const delBtn = h('button', { type: 'button', class: 'btn btn-danger btn-big', 'data-testid': 'crm-delete', text: 'Delete' });
  const formMsg = h('div', { 'aria-live': 'polite' });
  form.append(h('div', { class: 'actions' }, saveBtn, useBtn, delBtn), formMsg);

  const vehicles = h('div', { 'data-testid': 'crm-vehicles' });
  const jobs = h('div', { 'data-testid': 'crm-jobs' });
  const history = h('div', { class: 'stack' },
    h('div', { class: 'card' }, h('h2', { text: 'Job history' }), jobs),
    h('div', { class: 'card' }, h('h2', { text: 'Vehicles' }), vehicles));

  const root = h('div', { class: 'screen-grid' },
    h('aside', { class: 'side' },
      h('div', { class: 'card' },
        h('div', { class: 'card-head crm-head' }, h('h2', { text: 'Customers' }), newBtn),
        field('Search customers', search),
        count,
        list)),
    h('div', { class: 'job-panel' },
      h('div', { class: 'card' }, title, form),
      history));

  let selectedId = '';
  let shownList = null; // the last search answer; null: the whole list
  let asked = 0;
  let timer = null;

  function selected() {
    return selectedId ? customers().find((c) => c && text(c.id) === selectedId) || null : null;
  }

  async function runSearch() {
    const q = search.value.trim();
    const mine = ++asked;
    if (!q) {
      shownList = null;
      drawList();
      return;
    }
    list.setAttribute('aria-busy', 'true');
    try {
      const r = await apiGet(`/api/crm${query({ q })}`, { quiet: true });
      if (mine !== asked) return;
      shownList = Array.isArray(r.customers) ? r.customers : [];
      drawList();
    } catch (e) {
      if (mine === asked) showError(count, e, 'Search failed');
    } finally {
      if (mine === asked) list.removeAttribute('aria-busy');
    }
  }

  function drawList() {
    keepFocus(list, 'data-customer-id', () => {
      const all = customers();
      const shown = shownList === null ? all : shownList;
      clear(list);
      count.textContent = shownList === null
        ? `${all.length} customer${all.length === 1 ? '' : 's'}`
        : `${shown.length} of ${all.length} customers`;
      for (const c of shown.slice(0, SHOWN)) {
        if (!c || typeof c !== 'object') continue;
        const id = text(c.id);
        const vs = Array.isArray(c.vehicles) ? c.vehicles : [];
        const btn = h('button', {
          type: 'button', class: `kit-btn${id === selectedId ? ' active' : ''}`, 'data-customer-id': id,
          'aria-pressed': id === selectedId ? 'true' : 'false',
        },
        h('strong', { text: customerName(c) }),
        h('span', { class: 'muted', text: ` ${[c.business, c.phone, c.email].map(text).filter(Boolean).join(' · ')}` }),
        vs.length ? h('span', { class: 'muted small customer-vehicles', text: vs.map(vehicleLabel).join(', ') }) : null);
        btn.addEventListener('click', () => select(id));
        list.append(h('li', {}, btn));
      }
      if (shown.length > SHOWN) list.append(h('li', { class: 'muted small', text: `${shown.length - SHOWN} more: type to narrow the list.` }));
      if (!shown.length) list.append(h('li', { class: 'muted', text: all.length ? 'No customer matches.' : 'No customers yet. Add one, or cut a job with a contact.' }));
    });
  }

  function select(id) {
    selectedId = id;
    clear(formMsg);
    drawForm();
    drawList();
  }

  function drawForm() {
    const c = selected() || {};
    const editing = !!selected();
    title.textContent = editing ? customerName(c) : 'New customer';
    for (const [k] of FORM_FIELDS) inputs[k].value = text(c[k]);
    inputs.discount_percent.value = numberText(c.discount_percent);
    inputs.discount_amount.value = numberText(c.discount_amount);
    drawSaveLabel();
    delBtn.hidden = !editing;
    useBtn.hidden = !editing;
    drawHistory(c);
  }

  function drawSaveLabel() {
    saveBtn.textContent = selected() ? 'Save changes' : 'Add customer';
  }

  function drawHistory(c) {
    clear(vehicles);
    clear(jobs);
    const vs = Array.isArray(c.vehicles) ? c.vehicles : [];
    const js = Array.isArray(c.jobs) ? c.jobs : [];
    if (!vs.length) vehicles.append(h('p', { class: 'muted', text: 'No vehicles yet: a cut or a VIN decode records them.' }));
    else {
      vehicles.append(h('div', { class: 'table-wrap' }, h('table', { class: 'table' },
        h('thead', {}, h('tr', {}, ...['Vehicle', 'VIN', 'Details', 'Updated'].map((t) => h('th', { text: t })))),
        h('tbody', {}, ...vs.map((v) => h('tr', {},
          h('td', { text: vehicleLabel(v) }),
          h('td', { class: 'mono', text: text(v.vin) || '—' }),
          h('td', { text: [v.trim, v.body_class].map(text).filter(Boolean).join(' · ') }),
          h('td', { text: dateText(v.updated) })))))));
    }
    if (!js.length) jobs.append(h('p', { class: 'muted', text: 'No jobs yet: every cut for this customer is listed here.' }));
    else {
      jobs.append(h('div', { class: 'table-wrap' }, h('table', { class: 'table' },
        h('thead', {}, h('tr', {}, ...['Date', 'Estimate', 'Vehicle', 'Film', 'Feet', 'Total'].map((t, i) => h('th', { class: i >= 4 ? 'num' : '', text: t })))),
        h('tbody', {}, ...js.map((j) => {
          const id = text(j.estimate_id || j.id);
          const link = invoiceLink(id, id, { 'data-job-id': id });
          return h('tr', {},
            h('td', { text: dateText(j.created) }),
            h('td', {}, link),
            h('td', { text: text(j.vehicle) }),
            h('td', { text: text(j.film) }),
            h('td', { class: 'num', text: short(j.used_ft, 2) }),
            h('td', { class: 'num', text: money(j.total) }));
        })))));
    }
  }

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    clear(formMsg);
    const body = {};
    if (selectedId) body.id = selectedId;
    for (const [k] of FORM_FIELDS) body[k] = inputs[k].value;
    body.discount_percent = inputs.discount_percent.value.trim();
    body.discount_amount = inputs.discount_amount.value.trim();
    await withBusy(saveBtn, 'Saving…', async () => {
      try {
        const r = await apiPost('/api/crm/save', body, { label: 'Saving the customer' });
        mergeCrm(r, { savedRecord: true });
        selectedId = text(r.customer.id);
        drawForm();
        await runSearch();
        showInfo(formMsg, `Saved ${customerName(r.customer)}.`);
      } catch (err) {
        showError(formMsg, err, 'Could not save the customer');
      }
    });
    drawSaveLabel();  // the busy button put back its old label
  });

  delBtn.addEventListener('click', async () => {
    const c = selected();
    if (!c) return;
    const vs = Array.isArray(c.vehicles) ? c.vehicles.length : 0;
    const js = Array.isArray(c.jobs) ? c.jobs.length : 0;
    const go = await confirmDialog({
      title: `Delete ${customerName(c)}?`,
      body: h('div', {},
        h('p', { text: `The customer and their history (${vs} vehicle${vs === 1 ? '' : 's'}, ${js} job${js === 1 ? '' : 's'}) leave the customer list.` }),
        h('p', { text: 'Estimates and invoices already written are kept.' })),
      confirmText: 'Delete customer',
      danger: true,
    });
    if (!go) return;
    await withBusy(delBtn, 'Deleting…', async () => {
      try {
        await apiPost('/api/crm/delete', { id: c.id }, { label: 'Deleting the customer' });
        mergeCrm({ customers: customers().filter((x) => !x || text(x.id) !== text(c.id)) });
        if (shownList) shownList = shownList.filter((x) => text(x.id) !== text(c.id));
        selectedId = '';
        drawForm();
        drawList();
        showToast(true, 'Customer deleted', customerName(c));
      } catch (err) {
        showError(formMsg, err, 'Could not delete the customer');
      }
    });
  });

  useBtn.addEventListener('click', async () => {
    const c = selected();
    if (!c) return;
    const body = { customer_id: c.id };
    for (const [k] of CONTACT_FIELDS) body[k] = text(c[k]);
    await withBusy(useBtn, 'Setting…', async () => {
      try {
        mergeCrm(await apiPost('/api/customer', body, { label: 'Setting the job\'s customer' }));
        showToast(true, 'Customer set', `${customerName(c)} is the customer of the current job.`);
      } catch (err) {
        showError(formMsg, err, 'Could not set the customer');
      }
    });
  });

  newBtn.addEventListener('click', () => {
    select('');
    inputs.first.focus();
  });
  search.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(runSearch, 120);
  });
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      const first = list.querySelector('button[data-customer-id]');
      if (first) first.click();
    }
  });

  on('customers', () => {
    drawList();
    // A record shown in the form follows the list (a cut added a job), unless it is being edited.
    if (!form.contains(document.activeElement)) drawForm();
  });

  async function onShow() {
    // Cuts change the list behind this screen's back: read it again.
    try {
      mergeCrm({ customers: (await apiGet('/api/crm', { quiet: true })).customers });
    } catch (e) {
      drawList();
    }
    if (search.value.trim()) runSearch();
  }
  drawForm();
  return { root, onShow };
}
