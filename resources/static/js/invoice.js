// The invoice page (one record, ?id=): its summary and the customer document beside it.
import { apiGet, apiPost } from './api.js';
import { h, replace, money, text } from './dom.js';

async function start() {
  const main = document.getElementById('main');
  const id = (new URLSearchParams(location.search).get('id') || '').trim();
  apiGet('/api/state', { quiet: true }).then((st) => {
    document.getElementById('app-version').textContent = st.app_version ? `v${st.app_version}` : '';
  }).catch(() => {});
  if (!id) {
    replace(main, h('div', { class: 'card' }, h('h1', { text: 'No invoice chosen' }), h('p', { text: 'Open an invoice from the shop screen.' })));
    return;
  }
  document.title = `Invoice · ${id} — Vellumark`;
  try {
    const r = await apiGet(`/api/invoices/get?id=${encodeURIComponent(id)}`);
    const est = r.estimate || {};
    const inv = r.invoice || {};
    const docUrl = `/api/estimate/html?id=${encodeURIComponent(id)}`;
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
            h('a', { class: 'btn', href: `${docUrl}&autoprint=1`, target: '_blank', rel: 'noopener', text: 'Print' }),
            closeBtn)),
        h('iframe', { class: 'invoice-doc', sandbox: '', src: docUrl, title: `Document of ${id}` })));
  } catch (e) {
    replace(main, h('div', { class: 'card' }, h('h1', { text: `Invoice ${id}` }), h('div', { class: 'error-box', role: 'alert', text: e.message })));
  }
}

start();
