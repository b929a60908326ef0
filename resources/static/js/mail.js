// E-mailing documents and the mail parts of Admin: the Send by e-mail dialog (recipient from
// the customer, editable subject and message, progress while the PDF is made and the message
// goes out, the back end's answer in words), the Download PDF link, "Connect Gmail" and
// "Send test message".
import { apiPost, query } from './api.js';
import { h, clear, field, money, text } from './dom.js';
import { showToast } from './ui.js';

export function pdfUrl(id) {
  return `/api/estimate/pdf${query({ id })}`;
}

// A link that downloads the document of record `id` as a PDF.
export function pdfLink(id, attrs = {}) {
  return h('a', { class: 'btn', href: pdfUrl(id), download: `${id}.pdf`, 'data-testid': 'invoice-pdf', text: 'Download PDF', ...attrs });
}

function standardSubject(rec) {
  return `Tint estimate ${text(rec.id)} — $${Number(rec.total || 0).toFixed(2)}`;
}

// The Send by e-mail dialog for record `rec` (needs at least `id`). `onSent(reply)` runs after
// a delivery, so the caller can redraw the record. Resolves when the dialog closes.
export function sendByEmail(rec, { onSent = null } = {}) {
  return new Promise((resolve) => {
    const id = text(rec.id);
    const contact = rec.contact && typeof rec.contact === 'object' ? rec.contact : {};
    const to = h('input', { type: 'email', name: 'to', autocomplete: 'email', 'data-testid': 'mail-to', value: text(contact.email) });
    const subject = h('input', { type: 'text', name: 'subject', 'data-testid': 'mail-subject', value: text(rec.email_subject) || standardSubject(rec) });
    const message = h('textarea', { name: 'body', rows: 7, 'data-testid': 'mail-body', placeholder: 'Blank: the standard message with the total and the pay link.' });
    if (text(rec.email_body)) message.value = text(rec.email_body);
    const progress = h('div', { class: 'mail-progress', hidden: true, role: 'status', 'data-testid': 'mail-progress' },
      h('span', { class: 'progress-bar', 'aria-hidden': 'true' }), h('span', { text: 'Making the PDF and sending the message…' }));
    const answer = h('div', { 'aria-live': 'polite', 'data-testid': 'mail-answer' });
    const send = h('button', { type: 'submit', class: 'btn btn-primary btn-big', 'data-testid': 'mail-send', text: 'Send' });
    const cancel = h('button', { type: 'button', class: 'btn btn-big', text: 'Cancel' });
    // The back end judges the address (one mailbox, no line breaks) and says why in words.
    const form = h('form', { method: 'dialog', class: 'form-grid', novalidate: true },
      h('p', { class: 'muted', text: `${text(rec.customer) || 'Customer'} · ${money(rec.total)} · the document goes as a PDF attachment.` }),
      field('To', to, 'One address: the customer’s e-mail.'),
      field('Subject', subject),
      field('Message', message),
      progress, answer,
      h('div', { class: 'dialog-actions' }, cancel, send));
    const dlg = h('dialog', { class: 'dialog mail-dialog', 'aria-labelledby': 'mail-title', 'data-testid': 'mail-dialog' },
      h('h2', { id: 'mail-title', text: `Send ${id} by e-mail` }), form);
    let busy = false;
    const close = () => {
      if (busy) return;
      dlg.close();
      dlg.remove();
      resolve();
    };
    cancel.addEventListener('click', close);
    dlg.addEventListener('cancel', (e) => { e.preventDefault(); close(); });
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      if (send.dataset.done === '1') { close(); return; }
      const address = to.value.trim();
      clear(answer);
      if (!address) {
        answer.append(h('div', { class: 'error-box', role: 'alert', text: 'Enter the customer’s e-mail address.' }));
        to.focus();
        return;
      }
      const body = { id, email: address, subject: subject.value.trim() };
      if (message.value.trim()) body.body = message.value;
      busy = true;
      send.disabled = true;
      cancel.disabled = true;
      progress.hidden = false;
      let r;
      try {
        r = await apiPost('/api/estimate/send', body, { acceptNotOk: true, label: 'Making the PDF and sending' });
      } catch (err) {
        r = { ok: false, error: err.message };
      } finally {
        busy = false;
        send.disabled = false;
        cancel.disabled = false;
        progress.hidden = true;
      }
      if (r.ok) {
        answer.append(h('div', { class: 'info-box', role: 'status', 'data-testid': 'mail-sent' },
          h('strong', { text: text(r.message) || `Sent to ${address}` }),
          h('div', { text: r.pdf_attached ? 'The PDF of the document is attached.' : `Sent without the PDF: ${text(r.pdf_warning)}` })));
        send.textContent = 'Close';
        send.dataset.done = '1';
        cancel.hidden = true;
        showToast(true, 'E-mail sent', text(r.message));
        if (onSent) onSent(r);
        return;
      }
      const box = h('div', { class: r.code === 'email_not_connected' ? 'warn-box' : 'error-box', role: 'alert', 'data-testid': 'mail-failed', 'data-code': text(r.code) },
        h('strong', { text: text(r.error) || 'Could not send the e-mail.' }));
      if (r.code === 'email_not_connected' && r.mailto) {
        box.append(h('div', {}, 'Or send it from your own mail program: ',
          h('a', { href: r.mailto, 'data-testid': 'mail-mailto', text: 'open the message there' }), ' (attach the PDF yourself).'));
      } else if (r.code === 'google_reauth_required') {
        box.append(h('div', { text: 'Admin → Mail → Connect Gmail signs in again.' }));
      } else if (r.pdf_warning) {
        box.append(h('div', { class: 'muted', text: `PDF: ${text(r.pdf_warning)}` }));
      }
      answer.append(box);
    });
    document.body.append(dlg);
    dlg.showModal();
    (to.value ? subject : to).focus();
  });
}

// "Connect Gmail" and "Send test message" for Admin → Mail. `takeSettings(view)` receives the
// settings' public view from the replies.
export function mailAdminActions({ takeSettings = null, fromEmail = () => '', fromName = () => '' } = {}) {
  const msg = h('div', { 'aria-live': 'polite', 'data-testid': 'mail-admin-msg' });
  const connect = h('button', { type: 'button', class: 'btn', 'data-testid': 'mail-connect-gmail', text: 'Connect Gmail' });
  const testTo = h('input', { type: 'email', placeholder: 'Blank: the sender address', 'aria-label': 'Test message to', 'data-testid': 'mail-test-to' });
  const test = h('button', { type: 'button', class: 'btn', 'data-testid': 'mail-test', text: 'Send test message' });

  connect.addEventListener('click', async () => {
    clear(msg);
    connect.disabled = true;
    try {
      const r = await apiPost('/api/email/google/start', { email: fromEmail(), from_name: fromName() }, { label: 'Starting the Google sign-in' });
      const link = h('a', { href: r.auth_url, target: '_blank', rel: 'noopener', 'data-testid': 'mail-google-link', text: r.mode === 'oauth' ? 'Open the Google sign-in' : 'Open Google’s App Passwords page' });
      window.open(r.auth_url, '_blank', 'noopener');
      msg.append(h('div', { class: 'info-box', role: 'status' },
        r.mode === 'oauth'
          ? h('div', { text: 'Finish the sign-in in the browser window, then come back here: the mail status shows the account.' })
          : h('div', { text: text(r.hint) }),
        h('div', {}, link)));
    } catch (e) {
      msg.append(h('div', { class: 'error-box', role: 'alert', text: e.message }));
    } finally {
      connect.disabled = false;
    }
  });

  test.addEventListener('click', async () => {
    clear(msg);
    test.disabled = true;
    const old = test.textContent;
    test.textContent = 'Sending…';
    try {
      const r = await apiPost('/api/email/test', { to: testTo.value.trim() }, { acceptNotOk: true, label: 'Sending a test message' });
      if (r.settings && takeSettings) takeSettings(r.settings);
      if (r.ok) msg.append(h('div', { class: 'info-box', role: 'status', 'data-testid': 'mail-test-ok', text: `Test message sent to ${text(r.to)}.` }));
      else msg.append(h('div', { class: 'error-box', role: 'alert', 'data-testid': 'mail-test-failed', text: text(r.error) || 'Test send failed.' }));
    } catch (e) {
      msg.append(h('div', { class: 'error-box', role: 'alert', text: e.message }));
    } finally {
      test.disabled = false;
      test.textContent = old;
    }
  });

  return h('div', { class: 'mail-admin' },
    h('div', { class: 'actions' }, connect, testTo, test), msg);
}
