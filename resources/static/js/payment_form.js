// The payment form of the invoices hub and the invoice page: amount, method, paid in full.
import { h, field, money, text } from './dom.js';
import { formDialog } from './ui.js';

export const PAYMENT_METHODS = ['Cash', 'Check', 'Card', 'Venmo', 'Zelle', 'Cash App', 'Other'];
// The payment form: amount, method and "paid in full". Resolves with the request body, or null.
export async function askPayment(inv) {
  const balance = Number(inv.balance_due ?? (Number(inv.total || 0) - Number(inv.amount_paid || 0)));
  const amount = h('input', { type: 'number', step: '0.01', inputmode: 'decimal', name: 'amount', 'data-testid': 'pay-amount' });
  if (Number.isFinite(balance) && balance > 0) amount.value = balance.toFixed(2);
  const method = h('select', { name: 'method', 'data-testid': 'pay-method' },
    h('option', { value: '', text: '— method —' }), PAYMENT_METHODS.map((m) => h('option', { value: m, text: m })));
  const full = h('input', { type: 'checkbox', name: 'full', id: 'pay-full', 'data-testid': 'pay-full' });
  const form = await formDialog({
    title: `Record a payment · ${text(inv.id)}`,
    submitText: 'Record payment',
    build: (f) => f.append(
      h('p', { class: 'muted', text: `Total ${money(inv.total)} · paid so far ${money(inv.amount_paid || 0)}` }),
      field('Amount ($)', amount, 'A negative amount records a refund.'),
      field('Method', method),
      h('div', { class: 'field check' }, full, h('label', { for: 'pay-full', text: 'Paid in full (the whole total)' }))),
  });
  if (!form) return null;
  const body = { id: inv.id };
  if (full.checked) body.mark_paid = true;
  else body.amount = amount.value.trim();
  if (method.value) body.payment_method = method.value;
  return body;
}

