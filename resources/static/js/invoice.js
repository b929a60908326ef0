// The invoice page (one record, ?id=): its summary and the customer document beside it.
//
// The program's routes today serve the document of the shop's current estimate only
// (GET /api/estimate/latest). The current record comes with /api/state; any other record is
// found in the invoice index (POST /api/invoices/rebuild answers every row) and its document
// shows once the shop makes it the current estimate (POST /api/estimate/save with its id, which
// stores it again as it is). The invoices hub's viewing routes replace both steps when they land.
import { apiGet, apiPost } from './api.js';
import { h, replace, money, text, dateTimeText } from './dom.js';
import { hasNativeShell } from './invoice_link.js';

// { estimate, row, current }: `current` tells whether its document can be shown now.
async function loadRecord(id, state) {
  const cur = state && state.last_estimate;
  if (cur && typeof cur === 'object' && cur.id === id) return { estimate: cur, row: cur, current: true };
  const r = await apiPost('/api/invoices/rebuild', {}, { label: 'Finding the invoice' });
  const row = (Array.isArray(r.invoices) ? r.invoices : []).find((x) => x && x.id === id);
  if (!row) return null;
  return { estimate: row, row, current: false };
}

function docFrame(id) {
  // The document runs no script of its own here; the page may still print it.
  return h('iframe', { class: 'invoice-doc', sandbox: 'allow-same-origin allow-modals', src: '/api/estimate/latest', title: `Document of ${id}`, 'data-testid': 'invoice-doc' });
}

function closeButton(id) {
  const btn = h('button', { type: 'button', class: 'btn', text: 'Close' });
  btn.addEventListener('click', async () => {
    if (hasNativeShell()) {
      try {
        const c = await apiPost('/api/window/invoice/close', { id }, { quiet: true });
        if (c.native) return;
      } catch (e) {
        // no window to close: close the page below
      }
    }
    // A tab the shop screen opened closes; a page opened any other way goes back to the shop.
    window.close();
    setTimeout(() => { location.href = '/'; }, 150);
  });
  return btn;
}

function summary(id, est, inv) {
  const kind = (inv.doc_kind || est.doc_kind) === 'invoice' ? 'Invoice' : 'Estimate';
  return [
    h('h1', { text: `${kind} ${text(inv.id || est.id || id)}` }),
    h('p', {}, h('span', { class: 'badge badge-muted', text: text(inv.status || est.status) })),
    h('dl', { class: 'cost-grid' },
      h('dt', { text: 'Customer' }), h('dd', { text: text(inv.customer || est.customer) || 'Shop customer' }),
      h('dt', { text: 'Vehicle' }), h('dd', { text: text(inv.vehicle || est.vehicle) || '—' }),
      h('dt', { text: 'Film' }), h('dd', { text: text(inv.film || est.film) || '—' }),
      h('dt', { text: 'Created' }), h('dd', { text: dateTimeText(inv.created || est.created) }),
      h('dt', { text: 'Total' }), h('dd', { class: 'total', text: money(inv.total !== undefined ? inv.total : est.total) })),
  ];
}

function showCurrent(main, id, est, inv) {
  const frame = docFrame(id);
  const printBtn = h('button', { type: 'button', class: 'btn', text: 'Print' });
  printBtn.addEventListener('click', () => {
    try {
      frame.contentWindow.print();
    } catch (e) {
      window.print();
    }
  });
  replace(main,
    h('div', { class: 'invoice-layout' },
      h('section', { class: 'card', 'data-testid': 'invoice-summary' },
        summary(id, est, inv),
        h('div', { class: 'actions' },
          h('a', { class: 'btn btn-primary', href: '/api/estimate/latest', target: '_blank', rel: 'noopener', text: 'Open document' }),
          printBtn, closeButton(id))),
      frame));
}

function showOther(main, id, row) {
  const msg = h('div', { 'aria-live': 'polite' });
  const showBtn = h('button', { type: 'button', class: 'btn btn-primary', 'data-testid': 'invoice-make-current', text: 'Show its document' });
  showBtn.addEventListener('click', async () => {
    showBtn.disabled = true;
    try {
      const r = await apiPost('/api/estimate/save', { id }, { label: 'Opening the document' });
      // The save edits the current estimate when it cannot find the id: never show that one.
      if (!r.estimate || r.estimate.id !== id) throw new Error(`Invoice ${id} was not found.`);
      showCurrent(main, id, r.estimate, row);
    } catch (e) {
      showBtn.disabled = false;
      replace(msg, h('div', { class: 'error-box', role: 'alert', text: e.message }));
    }
  });
  replace(main,
    h('div', { class: 'invoice-layout' },
      h('section', { class: 'card', 'data-testid': 'invoice-summary' },
        summary(id, row, row),
        h('div', { class: 'actions' }, closeButton(id))),
      h('section', { class: 'card', 'data-testid': 'invoice-not-current' },
        h('h2', { text: 'Document' }),
        h('p', { text: 'This is not the shop’s current estimate. Showing its document makes it the current estimate and stores it again with a new change time.' }),
        showBtn, msg)));
}

async function start() {
  const main = document.getElementById('main');
  const id = (new URLSearchParams(location.search).get('id') || '').trim();
  let state = null;
  try {
    state = await apiGet('/api/state', { quiet: true });
    document.getElementById('app-version').textContent = state.app_version ? `v${state.app_version}` : '';
  } catch (e) {
    state = null;
  }
  if (!id) {
    replace(main, h('div', { class: 'card' }, h('h1', { text: 'No invoice chosen' }), h('p', { text: 'Open an invoice from the shop screen.' })));
    return;
  }
  document.title = `Invoice · ${id} — Vellumark`;
  try {
    const found = await loadRecord(id, state);
    if (!found) {
      replace(main, h('div', { class: 'card', 'data-testid': 'invoice-missing' }, h('h1', { text: `Invoice ${id}` }),
        h('div', { class: 'error-box', role: 'alert', text: 'Invoice not found. It may have been deleted.' })));
    } else if (found.current) {
      showCurrent(main, id, found.estimate, found.row);
    } else {
      showOther(main, id, found.row);
    }
  } catch (e) {
    replace(main, h('div', { class: 'card' }, h('h1', { text: `Invoice ${id}` }), h('div', { class: 'error-box', role: 'alert', text: e.message })));
  }
  document.body.dataset.ready = '1';
}

start();
