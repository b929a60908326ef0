// What's new: the notes of this version and what is coming, shown once per version. Closing the
// dialog (button or Escape) tells the program that this version's notes were seen.
import { apiGet, apiPost } from './api.js';
import { h } from './dom.js';
import { shop } from './store.js';

let open = null;

export function showWhatsNew(payload) {
  if (!payload || open) return;
  const dlg = h('dialog', { class: 'dialog whats-new', id: 'whats-new', 'aria-labelledby': 'whats-new-title', 'data-testid': 'whats-new' });
  const list = h('ul', { class: 'whats-new-list' });
  for (const it of payload.items || []) {
    list.append(h('li', { 'data-id': it.id }, h('h3', { text: it.title }), h('p', { text: it.body })));
  }
  const coming = h('ul', { class: 'whats-new-coming' });
  for (const c of payload.coming || []) coming.append(h('li', { text: c }));
  const ok = h('button', { type: 'button', class: 'btn btn-primary btn-big', text: 'Got it' });
  dlg.append(
    h('h2', { id: 'whats-new-title', text: `What's new in Vellumark ${payload.version || ''}`.trim() }),
    h('div', { class: 'whats-new-scroll' }, list,
      (payload.coming || []).length ? h('h3', { class: 'whats-new-next', text: 'Coming next' }) : null,
      (payload.coming || []).length ? coming : null),
    h('div', { class: 'dialog-actions' }, ok));
  const done = () => {
    if (!open) return;
    open = null;
    dlg.close();
    dlg.remove();
    apiPost('/api/whats-new/seen', { version: payload.version || '' }, { quiet: true })
      .then((r) => { shop.state.whats_new = r; })
      .catch(() => {});
  };
  ok.addEventListener('click', done);
  dlg.addEventListener('cancel', (e) => { e.preventDefault(); done(); });
  document.body.append(dlg);
  open = dlg;
  dlg.showModal();
  ok.focus();
}

// After the first draw: the notes when this version's have not been seen yet.
export function initWhatsNew() {
  const wn = shop.state.whats_new;
  if (wn && wn.show) showWhatsNew(wn);
}

// The Help menu may open the notes again at any time.
export async function openWhatsNew() {
  const r = await apiGet('/api/whats-new', { quiet: true });
  showWhatsNew(r);
}
