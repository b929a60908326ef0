// The invoice page (one record, ?id=): its summary, its customer document in a frame, and the
// actions on it: print, open the document, record a payment, duplicate. With ?print=1 the
// document is printed as soon as it has loaded (the document itself runs no script).
import { apiGet, apiPost, query } from './api.js';
import { h, replace, money, text, withBusy, dateTimeText } from './dom.js';
import { hasNativeShell } from './invoice_link.js';
import { askPayment } from './payment_form.js';
import { pdfLink, sendByEmail } from './mail.js';
import { createPayLinkBox } from './pay_link_box.js';
import { showError, showToast } from './ui.js';

const params = new URLSearchParams(location.search);

function label(word) {
  const s = text(word);
  return s ? s[0].toUpperCase() + s.slice(1) : '';
}

function printFrame(frame) {
  try {
    frame.contentWindow.focus();
    frame.contentWindow.print();
  } catch (e) {
    window.print();
  }
  // How many times the page asked for printing (read by the browser tests).
  document.body.dataset.printed = String(Number(document.body.dataset.printed || 0) + 1);
}

async function start() {
  const main = document.getElementById('main');
  const id = (params.get('id') || '').trim();
  apiGet('/api/state', { quiet: true }).then((state) => {
    document.getElementById('app-version').textContent = state.app_version ? `v${state.app_version}` : '';
  }).catch(() => {});
  if (!id) {
    replace(main, h('div', { class: 'card' }, h('h1', { text: 'No invoice chosen' }), h('p', { text: 'Open an invoice from the shop screen.' })));
    return;
  }
  document.title = `Invoice · ${id} — Vellumark`;
  const docUrl = `/api/invoices/html${query({ id })}`;
  // No scripts in the frame: the document runs none, and the page may still print it.
  const frame = h('iframe', { class: 'invoice-doc', sandbox: 'allow-same-origin allow-modals', title: `Document of ${id}`, 'data-testid': 'invoice-doc' });
  const summary = h('section', { class: 'card', 'data-testid': 'invoice-summary' });
  const msg = h('div', { 'aria-live': 'polite' });
  let record = null;
  // A new payment link shows in the document too: reload it.
  const payLink = createPayLinkBox({ onMade: () => { frame.src = `${docUrl}&t=${Date.now()}`; } });

  async function refresh() {
    const r = await apiGet(`/api/invoices/get${query({ id })}`);
    record = r.estimate || {};
    draw(record, r.invoice || {});
    payLink.show(record);
    frame.src = `${docUrl}&t=${Date.now()}`;
  }

  function draw(est, inv) {
    const total = Number(est.total || 0);
    const paid = Number(est.amount_paid || 0);
    const balance = est.balance_due !== undefined ? Number(est.balance_due) : Math.max(0, total - paid - Number(est.deposit || 0));
    const printBtn = h('button', { type: 'button', class: 'btn btn-primary', 'data-testid': 'invoice-print', text: 'Print' });
    printBtn.addEventListener('click', () => printFrame(frame));
    const payBtn = h('button', { type: 'button', class: 'btn', 'data-testid': 'invoice-pay', text: 'Record a payment', disabled: inv.status === 'void' });
    payBtn.addEventListener('click', () => withBusy(payBtn, '…', async () => {
      const req = await askPayment(record);
      if (!req) return;
      try {
        const r = await apiPost('/api/invoices/payment', req, { label: 'Recording the payment' });
        showToast(true, 'Payment recorded', `${label(r.estimate.status)}, balance ${money(r.estimate.balance_due)}`);
        await refresh();
      } catch (e) {
        showError(msg, e, 'Payment');
      }
    }));
    const dupBtn = h('button', { type: 'button', class: 'btn', 'data-testid': 'invoice-duplicate', text: 'Duplicate' });
    dupBtn.addEventListener('click', () => withBusy(dupBtn, '…', async () => {
      try {
        const r = await apiPost('/api/invoices/duplicate', { id }, { label: 'Duplicating' });
        location.href = `/invoice.html${query({ id: r.estimate.id })}`;
      } catch (e) {
        showError(msg, e, 'Duplicate');
      }
    }));
    const mailBtn = h('button', { type: 'button', class: 'btn btn-primary', 'data-testid': 'invoice-email', text: 'Send by e-mail' });
    mailBtn.addEventListener('click', () => sendByEmail(record, { onSent: () => refresh() }));
    const closeBtn = h('button', { type: 'button', class: 'btn', text: 'Close' });
    closeBtn.addEventListener('click', async () => {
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
    const st = text(inv.status || est.status);
    replace(summary,
      h('h1', { text: `${(inv.doc_kind || est.doc_kind) === 'invoice' ? 'Invoice' : 'Estimate'} ${text(est.id || id)}` }),
      h('p', {}, h('span', { class: `badge badge-${st === 'paid' ? 'ok' : st === 'partial' ? 'warn' : st === 'void' ? 'bad' : 'muted'}`, 'data-testid': 'invoice-status', text: label(st) })),
      h('dl', { class: 'cost-grid' },
        h('dt', { text: 'Customer' }), h('dd', { text: text(inv.customer || est.customer) || 'Shop customer' }),
        h('dt', { text: 'Vehicle' }), h('dd', { text: text(est.vehicle) || '—' }),
        h('dt', { text: 'Film' }), h('dd', { text: text(est.film) || '—' }),
        h('dt', { text: 'Created' }), h('dd', { text: dateTimeText(est.created) }),
        h('dt', { text: 'Total' }), h('dd', { class: 'total', text: money(total) }),
        h('dt', { text: 'Paid' }), h('dd', { 'data-testid': 'invoice-paid', text: money(paid) }),
        h('dt', { text: 'Balance' }), h('dd', { 'data-testid': 'invoice-balance', text: money(st === 'paid' ? 0 : balance) }),
        est.payment_method ? [h('dt', { text: 'Method' }), h('dd', { text: text(est.payment_method) })] : null),
      h('div', { class: 'actions' },
        printBtn, mailBtn, pdfLink(text(est.id || id)),
        h('a', { class: 'btn', href: docUrl, target: '_blank', rel: 'noopener', text: 'Open document' }),
        payBtn, dupBtn, closeBtn),
      msg);
  }

  if (params.get('print') === '1') {
    // Printing on arrival, as asked by the hub's Print: once, shortly after the document loads.
    frame.addEventListener('load', () => setTimeout(() => printFrame(frame), 250), { once: true });
  }
  try {
    // The page shows once the record is known, so its summary never reads empty.
    await refresh();
    replace(main, h('div', { class: 'invoice-layout' }, h('div', { class: 'stack' }, summary, payLink.root), frame));
  } catch (e) {
    const missing = e.status === 404;
    replace(main, h('div', { class: 'card', 'data-testid': missing ? 'invoice-missing' : 'invoice-error' },
      h('h1', { text: `Invoice ${id}` }),
      h('div', { class: 'error-box', role: 'alert', text: missing ? 'Invoice not found. It may have been deleted.' : e.message })));
  }
  document.body.dataset.ready = '1';
}

start();
