// Toasts, the confirmation dialog and inline error boxes, shared by every screen.
import { h, clear } from './dom.js';

// showToast(ok, title, message): the native menus call it too ("New Project").
export function showToast(ok, title, message) {
  const box = document.getElementById('toasts');
  if (!box) return;
  const t = h('div', { class: `toast ${ok ? 'toast-ok' : 'toast-bad'}`, role: ok ? 'status' : 'alert' },
    h('strong', { text: title || (ok ? 'Done' : 'Problem') }),
    message ? h('span', { text: message }) : null,
    h('button', { type: 'button', class: 'toast-close', 'aria-label': 'Dismiss', text: '×', onclick: () => t.remove() }));
  box.append(t);
  setTimeout(() => t.remove(), ok ? 5000 : 12000);
}

// An error shown next to the control that caused it, in the technician's words.
export function showError(target, err, prefix) {
  const msg = err && err.message ? err.message : String(err || 'Something went wrong.');
  if (target) {
    clear(target);
    target.append(h('div', { class: 'error-box', role: 'alert' },
      prefix ? h('strong', { text: `${prefix}: ` }) : null, msg));
  }
  return msg;
}

export function showInfo(target, ...children) {
  if (!target) return;
  clear(target);
  target.append(h('div', { class: 'info-box', role: 'status' }, ...children));
}

// A modal confirmation. Resolves true for the confirm button, false for Cancel or Escape.
export function confirmDialog({ title, body, confirmText = 'OK', cancelText = 'Cancel', danger = false }) {
  return new Promise((resolve) => {
    const dlg = h('dialog', { class: 'dialog', 'aria-labelledby': 'dlg-title' });
    const ok = h('button', { type: 'button', class: danger ? 'btn btn-danger btn-big' : 'btn btn-primary btn-big', text: confirmText });
    const cancel = h('button', { type: 'button', class: 'btn btn-big', text: cancelText });
    dlg.append(
      h('h2', { id: 'dlg-title', text: title }),
      h('div', { class: 'dialog-body' }, body),
      h('div', { class: 'dialog-actions' }, cancel, ok));
    const done = (v) => {
      dlg.close();
      dlg.remove();
      resolve(v);
    };
    ok.addEventListener('click', () => done(true));
    cancel.addEventListener('click', () => done(false));
    dlg.addEventListener('cancel', (e) => { e.preventDefault(); done(false); });
    document.body.append(dlg);
    dlg.showModal();
    ok.focus();
  });
}

// A modal form. `build(form)` fills the form; resolves with the form on submit, or null.
export function formDialog({ title, build, submitText = 'Save' }) {
  return new Promise((resolve) => {
    const dlg = h('dialog', { class: 'dialog', 'aria-labelledby': 'fdlg-title' });
    const form = h('form', { method: 'dialog', class: 'form-grid' });
    build(form);
    const submit = h('button', { type: 'submit', class: 'btn btn-primary btn-big', text: submitText });
    const cancel = h('button', { type: 'button', class: 'btn btn-big', text: 'Cancel' });
    dlg.append(h('h2', { id: 'fdlg-title', text: title }), form);
    form.append(h('div', { class: 'dialog-actions' }, cancel, submit));
    let settled = false;
    const done = (v) => {
      if (settled) return;
      settled = true;
      dlg.close();
      dlg.remove();
      resolve(v);
    };
    form.addEventListener('submit', (e) => { e.preventDefault(); done(form); });
    cancel.addEventListener('click', () => done(null));
    dlg.addEventListener('cancel', (e) => { e.preventDefault(); done(null); });
    document.body.append(dlg);
    dlg.showModal();
    const first = form.querySelector('input, select, textarea');
    if (first) first.focus();
  });
}
