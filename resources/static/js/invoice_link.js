// Opening one invoice: in the desktop program a native window of its own; in a plain browser
// (or when the window cannot be made) the invoice page itself.
import { apiPost } from './api.js';
import { showToast } from './ui.js';

export function invoicePageUrl(id) {
  return `/invoice.html?id=${encodeURIComponent(id)}`;
}

export async function openInvoice(id) {
  let reply = null;
  try {
    reply = await apiPost('/api/window/invoice', { id }, { acceptNotOk: true, label: 'Opening the invoice' });
  } catch (e) {
    reply = null; // no window shell: show the page here
  }
  if (reply && reply.ok && reply.native) return;
  if (reply && reply.ok === false && reply.error && reply.error !== 'Not found') {
    showToast(false, 'Invoice', reply.error);
  }
  window.location.href = invoicePageUrl(id);
}
