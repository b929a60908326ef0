// Invoices hub: every estimate and invoice with search, status and date filters and their
// totals; per row: open the invoice page, edit it as the current estimate, print it in the
// system browser, record a payment, duplicate it, delete it. Spreadsheet exports use the same
// filters.
import { apiGet, apiPost, query } from '../api.js';
import { h, clear, field, money, text, withBusy } from '../dom.js';
import { shop, emit } from '../store.js';
import { openInvoice } from '../invoice_link.js';
import { confirmDialog, showError, showToast } from '../ui.js';
import { askPayment } from '../payment_form.js';
import { sendByEmail } from '../mail.js';

const STATUSES = ['all', 'draft', 'open', 'sent', 'paid', 'partial', 'void'];
const STATUS_TONE = { paid: 'ok', partial: 'warn', void: 'bad', sent: 'muted', open: 'muted', draft: 'muted' };
const PAGE = 200; // rows fetched and drawn at a time; the totals always cover every match

export function label(word) {
  const s = text(word);
  return s ? s[0].toUpperCase() + s.slice(1) : '';
}

export function createInvoicesScreen() {
  const q = h('input', { type: 'search', id: 'hub-q', placeholder: 'Name, phone, VIN, vehicle, invoice #…', 'aria-label': 'Search invoices', 'data-testid': 'hub-search', autocomplete: 'off' });
  const status = h('select', { 'data-testid': 'hub-status' }, STATUSES.map((s) => h('option', { value: s, text: s === 'all' ? 'All statuses' : label(s) })));
  const from = h('input', { type: 'date', 'data-testid': 'hub-from' });
  const to = h('input', { type: 'date', 'data-testid': 'hub-to' });
  const unpaid = h('input', { type: 'checkbox', id: 'hub-unpaid', 'data-testid': 'hub-unpaid' });
  const overdue = h('input', { type: 'checkbox', id: 'hub-overdue', 'data-testid': 'hub-overdue' });
  const summary = h('p', { class: 'hub-summary', 'data-testid': 'hub-summary', 'aria-live': 'polite' });
  const msg = h('div', { 'aria-live': 'polite' });
  const body = h('tbody', { 'data-testid': 'hub-rows' });
  const more = h('button', { type: 'button', class: 'btn', hidden: true, text: 'Show more' });
  let rows = [];
  let count = 0;
  let shown = PAGE;
  let seq = 0;

  function filters() {
    return {
      q: q.value.trim(),
      status: status.value === 'all' ? '' : status.value,
      from: from.value,
      to: to.value,
      unpaid: unpaid.checked ? '1' : '',
      overdue: overdue.checked ? '1' : '',
    };
  }

  // Rows come a page at a time (`limit`); the count and total cover every match.
  async function load() {
    const mine = ++seq;
    clear(msg);
    try {
      const r = await apiGet(`/api/invoices${query({ ...filters(), limit: shown })}`, { quiet: true });
      if (mine !== seq) return; // a newer search is under way
      rows = Array.isArray(r.invoices) ? r.invoices : [];
      count = Number(r.count) || 0;
      const all = rows.length >= count;
      const unpaidSum = rows.filter((x) => x.unpaid).reduce((s, x) => s + Number(x.total || 0), 0);
      summary.textContent = `${count} document${count === 1 ? '' : 's'} · total ${money(r.total_sum)}${all ? ` · unpaid ${money(unpaidSum)}` : ''}`;
      draw();
    } catch (e) {
      if (mine === seq) showError(msg, e, 'Invoices');
    }
  }

  function draw() {
    clear(body);
    if (!rows.length) {
      body.append(h('tr', {}, h('td', { colspan: 7, class: 'muted', text: 'No estimates or invoices match.' })));
    }
    for (const inv of rows) body.append(rowOf(inv));
    more.hidden = rows.length >= count;
    more.textContent = `Show more (${count - rows.length} more)`;
  }

  function act(btn, busy, fn) {
    btn.addEventListener('click', () => withBusy(btn, busy, async () => {
      clear(msg);
      try {
        await fn();
      } catch (e) {
        showError(msg, e, btn.dataset.what || 'Invoice');
      }
    }));
  }

  function rowOf(inv) {
    const id = text(inv.id);
    const open = h('button', { type: 'button', class: 'btn btn-small btn-primary', 'data-action': 'open', 'data-what': 'Open', text: 'Open' });
    const edit = h('button', { type: 'button', class: 'btn btn-small', 'data-action': 'edit', 'data-what': 'Edit', text: 'Edit' });
    const pay = h('button', { type: 'button', class: 'btn btn-small', 'data-action': 'pay', 'data-what': 'Payment', text: 'Payment', disabled: inv.status === 'void' });
    const mail = h('button', { type: 'button', class: 'btn btn-small', 'data-action': 'email', 'data-what': 'E-mail', text: 'E-mail' });
    const print = h('button', { type: 'button', class: 'btn btn-small', 'data-action': 'print', 'data-what': 'Print', text: 'Print' });
    const dup = h('button', { type: 'button', class: 'btn btn-small', 'data-action': 'duplicate', 'data-what': 'Duplicate', text: 'Duplicate' });
    const del = h('button', { type: 'button', class: 'btn btn-small btn-danger', 'data-action': 'delete', 'data-what': 'Delete', text: 'Delete' });
    open.addEventListener('click', () => openInvoice(id));
    act(edit, '…', async () => {
      const r = await apiPost('/api/invoices/open', { id }, { label: 'Opening for editing' });
      shop.state.last_estimate = r.estimate;
      if (r.customer) shop.state.customer = r.customer;
      if (r.vehicle !== undefined) shop.state.vehicle = r.vehicle;
      emit('estimate');
      if (window.switchTab) window.switchTab('estimate');
    });
    act(pay, '…', async () => {
      // The row carries only the total: the form starts from the record's own balance.
      const g = await apiGet(`/api/invoices/get${query({ id })}`, { label: 'Reading the invoice' });
      const req = await askPayment(g.estimate || inv);
      if (!req) return;
      const r = await apiPost('/api/invoices/payment', req, { label: 'Recording the payment' });
      showToast(true, 'Payment recorded', `${id}: ${label(r.estimate.status)}, balance ${money(r.estimate.balance_due)}`);
      if (shop.state.last_estimate && shop.state.last_estimate.id === id) { shop.state.last_estimate = r.estimate; emit('estimate'); }
      await load();
    });
    act(mail, '…', async () => {
      const g = await apiGet(`/api/invoices/get${query({ id })}`, { label: 'Reading the invoice' });
      await sendByEmail(g.estimate || inv, {
        onSent: (r) => {
          if (shop.state.last_estimate && shop.state.last_estimate.id === id) { shop.state.last_estimate = r.estimate; emit('estimate'); }
          load();
        },
      });
    });
    act(print, '…', async () => {
      const r = await apiPost('/api/invoices/print', { id }, { label: 'Opening the document to print', acceptNotOk: true });
      if (r.ok) showToast(true, 'Print', `The document of ${id} opened in the browser to print.`);
      else showError(msg, new Error(`${r.error || 'The browser did not start.'}${r.url ? ` Open ${r.url} to print it.` : ''}`), 'Print');
    });
    act(dup, '…', async () => {
      const r = await apiPost('/api/invoices/duplicate', { id }, { label: 'Duplicating' });
      shop.state.last_estimate = r.estimate;
      emit('estimate');
      showToast(true, 'Duplicated', `${id} copied as draft ${r.estimate.id}.`);
      await load();
    });
    act(del, '…', async () => {
      const ok = await confirmDialog({ title: `Delete ${id}?`, body: h('p', { text: `The record and its document are removed. ${text(inv.customer)} · ${money(inv.total)}` }), confirmText: 'Delete', danger: true });
      if (!ok) return;
      await apiPost('/api/invoices/delete', { id }, { label: 'Deleting' });
      if (shop.state.last_estimate && shop.state.last_estimate.id === id) { shop.state.last_estimate = null; emit('estimate'); }
      showToast(true, 'Deleted', id);
      await load();
    });
    const st = text(inv.status);
    return h('tr', { 'data-id': id, 'data-status': st },
      h('td', { class: 'hub-date', text: text(inv.created).slice(0, 10) }),
      h('td', {}, h('strong', { text: id }), h('div', { class: 'muted small', text: inv.doc_kind === 'invoice' ? 'Invoice' : 'Estimate' })),
      h('td', {}, h('div', { class: 'hub-cell', title: text(inv.customer), text: text(inv.customer) }), h('div', { class: 'muted small hub-cell', text: [inv.phone, inv.email].filter(Boolean).join(' · ') })),
      h('td', {}, h('div', { class: 'hub-cell', title: text(inv.vehicle), text: text(inv.vehicle) || '—' })),
      h('td', {}, h('span', { class: `badge badge-${STATUS_TONE[st] || 'muted'}`, text: label(st) }),
        inv.overdue ? h('span', { class: 'badge badge-bad hub-overdue', text: 'Overdue' }) : null),
      h('td', { class: 'num', text: money(inv.total) }),
      h('td', {}, h('div', { class: 'actions hub-actions' }, open, edit, mail, pay, print, dup, del)));
  }

  // Spreadsheet exports: saved into the Desktop folder (the desktop window cannot download).
  function exportButton(kind, textLabel) {
    const b = h('button', { type: 'button', class: 'btn', 'data-export': kind, text: textLabel });
    b.addEventListener('click', () => withBusy(b, 'Saving…', async () => {
      clear(msg);
      try {
        const f = filters();
        const r = await apiPost('/api/export/save', { kind, ...f }, { label: 'Saving the workbook' });
        showToast(true, 'Workbook saved', `${r.filename} in ${r.folder}`);
      } catch (e) {
        showError(msg, e, 'Export');
      }
    }));
    return b;
  }

  let timer = null;
  const reload = () => { shown = PAGE; return load(); };
  q.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(reload, 250);
  });
  for (const el of [status, from, to, unpaid, overdue]) el.addEventListener('change', reload);
  more.addEventListener('click', () => withBusy(more, 'Loading…', () => { shown += PAGE; return load(); }));
  const refresh = h('button', { type: 'button', class: 'btn', text: 'Refresh' });
  refresh.addEventListener('click', () => withBusy(refresh, '…', load));

  const root = h('div', { class: 'stack' },
    h('div', { class: 'card', id: 'invoices-hub', 'data-testid': 'invoices-hub' },
      h('div', { class: 'card-head' }, h('h2', { text: 'Invoices' }), summary),
      h('div', { class: 'inline-fields hub-filters' },
        h('div', { class: 'field hub-search' }, h('label', { for: 'hub-q', text: 'Search' }), q),
        field('Status', status), field('From', from), field('To', to),
        h('div', { class: 'field check' }, unpaid, h('label', { for: 'hub-unpaid', text: 'Unpaid only' })),
        h('div', { class: 'field check' }, overdue, h('label', { for: 'hub-overdue', text: 'Overdue only' })),
        refresh),
      msg,
      h('div', { class: 'table-wrap hub-table' },
        h('table', { class: 'table', 'data-testid': 'hub-table' },
          h('thead', {}, h('tr', {}, ['Date', 'Number', 'Customer', 'Vehicle', 'Status', 'Total', ''].map((t) => h('th', { class: t === 'Total' ? 'num' : null, text: t })))),
          body)),
      more,
      h('div', { class: 'actions hub-exports' },
        h('span', { class: 'muted', text: 'Spreadsheet (with these filters):' }),
        exportButton('invoices', 'Invoices workbook'), exportButton('inventory', 'Inventory workbook'), exportButton('books', 'Books workbook'))));
  return { root, onShow: load };
}
