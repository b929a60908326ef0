// The invoice page (one record, ?id=): its summary and the customer document beside it.
import { apiGet, apiPost } from './api.js';
import { h, replace, money, text } from './dom.js';

// The record: the shop's current estimate when it is the one asked for (it comes with
// /api/state, and its document with /api/estimate/latest), else the invoices hub's lookup.
async function loadRecord(id, state) {
  const cur = state && state.last_estimate;
  if (cur && typeof cur === 'object' && cur.id === id) {
    return { estimate: cur, invoice: cur, docUrl: '/api/estimate/latest' };
  }
  const r = await apiGet(`/api/invoices/get?id=${encodeURIComponent(id)}`);
  return { estimate: r.estimate || {}, invoice: r.invoice || {}, docUrl: `/api/estimate/html?id=${encodeURIComponent(id)}` };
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
    const { estimate: est, invoice: inv, docUrl } = await loadRecord(id, state);
    // The document runs no script of its own here; the page may still print it.
    const frame = h('iframe', { class: 'invoice-doc', sandbox: 'allow-same-origin allow-modals', src: docUrl, title: `Document of ${id}` });
    const printBtn = h('button', { type: 'button', class: 'btn', text: 'Print' });
    printBtn.addEventListener('click', () => {
      try {
        frame.contentWindow.print();
      } catch (e) {
        window.print();
      }
    });
    const closeBtn = h('button', { type: 'button', class: 'btn', text: 'Close' });
    closeBtn.addEventListener('click', async () => {
      let native = false;
      try {
        const c = await apiPost('/api/window/invoice/close', { id }, { quiet: true });
        native = !!c.native;
      } catch (e) {
        native = false;
      }
      if (!native) {
        window.close();
        location.href = '/';
      }
    });
    replace(main,
      h('div', { class: 'invoice-layout' },
        h('section', { class: 'card', 'data-testid': 'invoice-summary' },
          h('h1', { text: `${inv.doc_kind === 'invoice' ? 'Invoice' : 'Estimate'} ${text(inv.id || est.id)}` }),
          h('p', {}, h('span', { class: 'badge badge-muted', text: text(inv.status || est.status) })),
          h('dl', { class: 'cost-grid' },
            h('dt', { text: 'Customer' }), h('dd', { text: text(inv.customer || est.customer) }),
            h('dt', { text: 'Vehicle' }), h('dd', { text: text(inv.vehicle || est.vehicle) || '—' }),
            h('dt', { text: 'Film' }), h('dd', { text: text(inv.film || est.film) }),
            h('dt', { text: 'Created' }), h('dd', { text: text(inv.created || est.created).replace('T', ' ').slice(0, 16) }),
            h('dt', { text: 'Total' }), h('dd', { class: 'total', text: money(inv.total !== undefined ? inv.total : est.total) })),
          h('div', { class: 'actions' },
            h('a', { class: 'btn btn-primary', href: docUrl, target: '_blank', rel: 'noopener', text: 'Open document' }),
            printBtn, closeBtn)),
        frame));
  } catch (e) {
    replace(main, h('div', { class: 'card' }, h('h1', { text: `Invoice ${id}` }), h('div', { class: 'error-box', role: 'alert', text: e.message })));
  }
}

start();
