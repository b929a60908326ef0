// Estimate screen: the current estimate (the last cut's record), its lines and totals, and the
// customer document from GET /api/estimate/latest.
import { h, clear, money, short, text, dateTimeText, withBusy } from '../dom.js';
import { shop, on, emit } from '../store.js';
import { invoiceLink } from '../invoice_link.js';
import { createPayLinkBox } from '../pay_link_box.js';
import { apiPost } from '../api.js';
import { showError } from '../ui.js';

const finite = (v) => v !== null && v !== undefined && v !== '' && Number.isFinite(Number(v));

// One line as the screen shows it. The record's keys are `desc`, `qty` and `price`; records
// written by older versions (and the first demo data) used `description` and `unit_price`.
// A line without a quantity is one of its amount; a line without a price costs its amount
// divided by its quantity. Qty × Price therefore always reads as the line's amount.
export function lineView(l) {
  const line = l && typeof l === 'object' ? l : {};
  const desc = text(line.desc ?? line.description);
  const priceRaw = finite(line.price) ? line.price : line.unit_price;
  const qty = finite(line.qty) ? Number(line.qty) : 1;
  let amount = finite(line.amount) ? Number(line.amount) : null;
  const price = finite(priceRaw) ? Number(priceRaw) : (amount !== null && qty ? amount / qty : null);
  if (amount === null && price !== null) amount = Math.round(price * qty * 100) / 100;
  return { desc, qty, price, amount };
}

export function createEstimateScreen() {
  const box = h('div', { class: 'card', 'data-testid': 'estimate' });
  const payLink = createPayLinkBox();

  function draw() {
    const est = shop.state.last_estimate;
    clear(box);
    payLink.show(est && typeof est === 'object' && est.id ? est : null);
    if (!est || typeof est !== 'object' || !est.id) {
      box.append(h('h2', { text: 'Current estimate' }), h('p', { class: 'muted', text: 'No estimate yet. A cut writes one.' }));
      return;
    }
    const lines = Array.isArray(est.line_items) && est.line_items.length ? est.line_items : (Array.isArray(est.lines) ? est.lines : []);
    const invLink = invoiceLink(est.id, est.doc_kind === 'invoice' ? 'Open invoice' : 'Open estimate', { class: 'btn', 'data-testid': 'estimate-open-invoice' });
    const totals = [
      ['Subtotal', money(est.subtotal)],
      Number(est.discount) ? ['Discount', `−${money(est.discount)}`] : null,
      Number(est.tax_amount) ? [`Tax${Number(est.tax_rate) ? ` (${short(est.tax_rate, 3)}%)` : ''}`, money(est.tax_amount)] : null,
      ['Total', money(est.total)],
      Number(est.amount_paid) ? ['Paid', money(est.amount_paid)] : null,
    ].filter(Boolean);
    box.append(
      h('div', { class: 'card-head' },
        h('h2', { text: `${est.doc_kind === 'invoice' ? 'Invoice' : 'Estimate'} ${est.id}` }),
        h('span', { class: `badge badge-${est.status === 'paid' ? 'ok' : (est.status === 'void' ? 'bad' : 'muted')}`, text: text(est.status) })),
      h('p', { text: `${text(est.customer) || 'Shop customer'} · ${text(est.vehicle) || '—'} · ${dateTimeText(est.created)}` }),
      h('p', { class: 'muted', text: `${text(est.film)} · roll ${text(est.roll_id)} · ${short(est.used_ft, 3)} ft used · ${short(est.remaining_ft, 2)} ft left after` }),
      h('table', { class: 'table lines' },
        h('thead', {}, h('tr', {}, h('th', { text: 'Line' }), h('th', { class: 'num', text: 'Qty' }), h('th', { class: 'num', text: 'Price' }), h('th', { class: 'num', text: 'Amount' }))),
        h('tbody', {}, lines.map(lineView).map((l) => h('tr', {},
          h('td', { text: l.desc }),
          h('td', { class: 'num', text: short(l.qty, 3) }),
          h('td', { class: 'num', text: money(l.price) }),
          h('td', { class: 'num', text: money(l.amount) }))))),
      h('dl', { class: 'cost-grid totals' }, totals.map(([k, v]) => [h('dt', { text: k }), h('dd', { class: k === 'Total' ? 'total' : '', text: v })])),
      h('div', { class: 'actions' },
        h('a', { href: '/api/estimate/latest', target: '_blank', rel: 'noopener', class: 'btn btn-primary', 'data-testid': 'estimate-latest', text: 'Open the estimate document' }),
        invLink),
      techPicker(est));
  }

  // Who did the work: the active technicians (and the one already named), saved on the record.
  function techPicker(est) {
    const techs = Array.isArray(shop.state.techs) ? shop.state.techs : [];
    const sel = h('select', { 'aria-label': 'Technician', 'data-testid': 'estimate-tech' },
      h('option', { value: '', text: 'No technician' }),
      ...techs.filter((t) => t && (t.active !== false || t.id === est.tech_id))
        .map((t) => h('option', { value: text(t.id), text: text(t.name), selected: text(t.id) === text(est.tech_id) })));
    const save = h('button', { type: 'button', class: 'btn', 'data-testid': 'estimate-tech-save', text: 'Assign technician' });
    const msg = h('div', { 'aria-live': 'polite' });
    save.addEventListener('click', () => withBusy(save, 'Saving…', async () => {
      const t = techs.find((x) => x && text(x.id) === sel.value);
      try {
        const r = await apiPost('/api/estimate/save', { id: est.id, tech: t ? t.name : '', tech_id: t ? t.id : '' }, { label: 'Saving the technician' });
        shop.state.last_estimate = r.estimate;
        emit('estimate');
      } catch (e) {
        showError(msg, e, 'Could not save the technician');
      }
    }));
    return h('div', { class: 'inline-fields estimate-tech' },
      h('span', { class: 'muted', text: `Technician: ${text(est.tech) || '—'}` }), sel, save, msg);
  }

  on('estimate', draw);
  draw();
  return { root: h('div', { class: 'stack' }, box, payLink.root), onShow: draw };
}
