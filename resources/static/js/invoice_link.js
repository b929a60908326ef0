// Opening one invoice. Inside the desktop program the window shell marks the page before its
// scripts run (`window.__vellumarkNativeShell = true`), and the invoice opens in a native window
// of its own through POST /api/window/invoice. A plain browser (a development run) has no such
// window: the link opens the invoice page in a new tab by itself, and no request is made for a
// window that cannot exist.
import { apiPost } from './api.js';
import { h } from './dom.js';
import { showToast } from './ui.js';

export function invoicePageUrl(id) {
  return `/invoice.html?id=${encodeURIComponent(id)}`;
}

export function hasNativeShell() {
  return window.__vellumarkNativeShell === true;
}

// A link to the invoice page of record `id`: an ordinary new-tab link in a browser, a native
// window in the desktop program.
export function invoiceLink(id, label, attrs = {}) {
  const a = h('a', { ...attrs, href: invoicePageUrl(id), target: '_blank', rel: 'noopener', text: label });
  a.addEventListener('click', (e) => {
    if (!hasNativeShell()) return;
    e.preventDefault();
    openInvoice(id);
  });
  return a;
}

export async function openInvoice(id) {
  if (!hasNativeShell()) {
    window.open(invoicePageUrl(id), '_blank', 'noopener');
    return;
  }
  let reply = null;
  try {
    reply = await apiPost('/api/window/invoice', { id }, { acceptNotOk: true, label: 'Opening the invoice' });
  } catch (e) {
    reply = null; // the shell could not answer: show the page here
  }
  if (reply && reply.ok && reply.native) return;
  if (reply && reply.ok === false) {
    showToast(false, 'Invoice', reply.error || 'The invoice could not be opened.');
    return;
  }
  // "fullpage": the shell runs but made no window; the page shows the invoice itself.
  window.location.href = invoicePageUrl(id);
}
