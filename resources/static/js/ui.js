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
// `setup({ setConfirmEnabled, focusConfirm })`, when given, runs once the dialog shows and may
// return a function run when it closes: a dialog whose body follows the shop state (the cut
// confirmation while pieces stick out of the roll) keeps its confirm button off until the body
// allows it.
export function confirmDialog({ title, body, confirmText = 'OK', cancelText = 'Cancel', danger = false, setup = null }) {
  return new Promise((resolve) => {
    const dlg = h('dialog', { class: 'dialog', 'aria-labelledby': 'dlg-title' });
    const ok = h('button', { type: 'button', class: danger ? 'btn btn-danger btn-big' : 'btn btn-primary btn-big', text: confirmText });
    const cancel = h('button', { type: 'button', class: 'btn btn-big', text: cancelText });
    dlg.append(
      h('h2', { id: 'dlg-title', text: title }),
      h('div', { class: 'dialog-body' }, body),
      h('div', { class: 'dialog-actions' }, cancel, ok));
    let cleanup = null;
    let settled = false;
    const done = (v) => {
      if (settled || (v && ok.disabled)) return;
      settled = true;
      if (cleanup) cleanup();
      dlg.close();
      dlg.remove();
      resolve(v);
    };
    ok.addEventListener('click', () => done(true));
    cancel.addEventListener('click', () => done(false));
    dlg.addEventListener('cancel', (e) => { e.preventDefault(); done(false); });
    document.body.append(dlg);
    dlg.showModal();
    if (setup) {
      cleanup = setup({
        setConfirmEnabled(on) {
          const refocus = !on && document.activeElement === ok;
          ok.disabled = !on;
          if (refocus) cancel.focus();
        },
        focusConfirm() {
          if (!ok.disabled) ok.focus();
        },
      }) || null;
    }
    // A dangerous action is never one Enter away.
    (ok.disabled || danger ? cancel : ok).focus();
  });
}

// A modal form. `build(form)` fills the form; resolves with the form on submit, or null.
// `validate(form)`, when given, may answer a sentence: the form then stays open and shows it.
export function formDialog({ title, build, submitText = 'Save', validate = null }) {
  return new Promise((resolve) => {
    const dlg = h('dialog', { class: 'dialog', 'aria-labelledby': 'fdlg-title' });
    const form = h('form', { method: 'dialog', class: 'form-grid' });
    build(form);
    const problem = h('div', { 'aria-live': 'assertive' });
    form.append(problem);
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
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const msg = validate ? validate(form) : null;
      if (msg) {
        clear(problem);
        problem.append(h('div', { class: 'error-box', role: 'alert', 'data-testid': 'form-problem', text: msg }));
        return;
      }
      done(form);
    });
    cancel.addEventListener('click', () => done(null));
    dlg.addEventListener('cancel', (e) => { e.preventDefault(); done(null); });
    document.body.append(dlg);
    dlg.showModal();
    const first = form.querySelector('input, select, textarea');
    if (first) first.focus();
  });
}
