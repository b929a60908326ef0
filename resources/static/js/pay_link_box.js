// The card payment link of one estimate or invoice: "Get payment link" asks the shop program
// for the processor's hosted payment page (POST /api/estimate/checkout), then shows the link
// to copy or open, and "New link" makes a fresh one. A paid record shows its paid state instead.
// The link is the processor's page: only an https address is ever made clickable.
import { apiPost } from './api.js';
import { h, clear, money, text, withBusy } from './dom.js';
import { showError } from './ui.js';

const isWebPage = (u) => typeof u === 'string' && /^https:\/\/[^\s"'<>]+$/i.test(u);

async function copyText(input, value) {
  try {
    await navigator.clipboard.writeText(value);
    return true;
  } catch (e) {
    // No clipboard permission (a plain page): select the text for Ctrl+C.
    input.focus();
    input.select();
    try {
      return document.execCommand('copy');
    } catch (e2) {
      return false;
    }
  }
}

// onMade(reply) runs after a link was made (the invoice page reloads its document).
export function createPayLinkBox({ onMade } = {}) {
  const root = h('section', { class: 'card pay-link-box', 'data-testid': 'pay-link' });
  let record = null;
  let reply = null;

  async function ask(forceNew, btn) {
    await withBusy(btn, forceNew ? 'Making a new link…' : 'Getting the link…', async () => {
      try {
        reply = await apiPost('/api/estimate/checkout', { id: record.id, force_new: forceNew }, { label: 'Asking for the payment link' });
        draw();
        if (onMade) onMade(reply);
      } catch (e) {
        reply = null;
        draw();
        const box = root.querySelector('[data-testid="pay-link-msg"]');
        const why = e.reply && e.reply.code === 'missing_secret'
          ? h('div', { class: 'hint', text: 'The key is set under Admin → Payments; it stays in this computer’s keyring.' })
          : null;
        showError(box, e, 'No payment link');
        if (why) box.append(why);
      }
    });
  }

  function draw() {
    clear(root);
    root.append(h('h2', { text: 'Card payment link' }));
    if (!record || !record.id) {
      root.append(h('p', { class: 'muted', text: 'No record to take a payment for.' }));
      return;
    }
    const paid = text(record.status) === 'paid';
    if (paid) {
      root.append(h('p', { 'data-testid': 'pay-link-paid' },
        h('span', { class: 'badge badge-ok', text: 'Paid' }), ' Paid in full — no payment link is needed.'));
      return;
    }
    if (text(record.status) === 'void') {
      root.append(h('p', { class: 'muted', 'data-testid': 'pay-link-void', text: 'A void invoice takes no payment.' }));
      return;
    }
    const msg = h('div', { 'aria-live': 'polite', 'data-testid': 'pay-link-msg' });
    if (reply && reply.ok && isWebPage(reply.url)) {
      const input = h('input', { type: 'text', readonly: true, value: reply.url, class: 'pay-link-url', 'aria-label': 'Payment link', 'data-testid': 'pay-link-url', spellcheck: 'false' });
      const copy = h('button', { type: 'button', class: 'btn btn-primary', 'data-testid': 'pay-link-copy', text: 'Copy link' });
      copy.addEventListener('click', async () => {
        const ok = await copyText(input, reply.url);
        msg.textContent = ok ? 'Copied. Paste it into a text or an e-mail to the customer.' : 'Selected: press Ctrl+C to copy.';
      });
      const open = h('a', { class: 'btn', href: reply.url, target: '_blank', rel: 'noopener noreferrer', 'data-testid': 'pay-link-open', text: 'Open payment page' });
      const fresh = h('button', { type: 'button', class: 'btn', 'data-testid': 'pay-link-new', text: 'New link' });
      fresh.addEventListener('click', () => ask(true, fresh));
      root.append(
        h('p', { 'data-testid': 'pay-link-state' },
          `Charges ${money(Number(reply.amount_cents) / 100)} by card. `,
          h('span', { class: 'muted', text: reply.cached ? 'The link made earlier for this total is reused.' : 'A new link was made just now.' })),
        input,
        h('div', { class: 'actions' }, copy, open, fresh),
        h('p', { class: 'hint', text: 'The program is not told when the customer pays: record the payment here once it arrives.' }),
        msg);
      return;
    }
    const get = h('button', { type: 'button', class: 'btn btn-primary', 'data-testid': 'pay-link-get', text: 'Get payment link' });
    get.addEventListener('click', () => ask(false, get));
    root.append(
      h('p', { class: 'muted', text: `A card payment page for the total of ${money(record.total)}, made with the shop’s Stripe account.` }),
      h('div', { class: 'actions' }, get),
      msg);
  }

  return {
    root,
    // A record that changed its total or status forgets the link shown for the old one.
    show(rec) {
      const changed = !record || !rec || record.id !== rec.id || Number(record.total) !== Number(rec.total);
      record = rec && typeof rec === 'object' ? rec : null;
      if (changed) reply = null;
      draw();
    },
  };
}
