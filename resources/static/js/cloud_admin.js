// The Admin screen's check of the cloud connection: one call to the cloud project with the
// address and key as typed (blank: the saved ones), answered in the technician's words. The
// address is shown as text only.
import { apiPost } from './api.js';
import { h, clear, text, withBusy } from './dom.js';
import { showError, showInfo } from './ui.js';

const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

// '' for a good cloud address, else the problem (the back end applies the same rule).
export function checkCloudAddress(v) {
  if (v === '') return '';
  if (/\s|\\/.test(v)) return 'Cloud address has no spaces.';
  let u;
  try {
    u = new URL(v);
  } catch (e) {
    return 'Cloud address must be an https:// address, such as https://your-project.supabase.co.';
  }
  if (u.username || u.password || u.search || u.hash || /[?#]/.test(v)) {
    return 'Cloud address must be the project’s base address alone: no user name, no ? and no #.';
  }
  if (u.protocol === 'https:' || (u.protocol === 'http:' && LOOPBACK.has(u.hostname))) return '';
  return 'Cloud address must be an https:// address, such as https://your-project.supabase.co.';
}

// '' for a key that may be the publishable one; older keys (signed tokens) are the back end's
// to judge.
export function checkCloudKey(v) {
  if (v === '') return '';
  if (/\s/.test(v)) return 'Publishable key has no spaces: copy it again in one piece.';
  if (v.startsWith('sb_secret_')) return 'That is the cloud project’s secret key, which must never leave the cloud. Paste the publishable key (it starts with sb_publishable_).';
  if ((v.startsWith('sb_publishable_') && v.length > 15) || /^[\w-]+\.[\w-]+\.[\w-]+$/.test(v)) return '';
  return 'Publishable key must start with sb_publishable_ (Supabase → Project Settings → API Keys).';
}

export function cloudAdminActions({ address = () => '', key = () => '' } = {}) {
  const test = h('button', { type: 'button', class: 'btn', 'data-testid': 'cloud-test', text: 'Test connection' });
  const msg = h('div', { 'aria-live': 'polite', 'data-testid': 'cloud-test-msg' });
  test.addEventListener('click', () => withBusy(test, 'Testing…', async () => {
    clear(msg);
    try {
      const r = await apiPost('/api/cloud/test', { supabase_url: address(), supabase_anon_key: key() }, { label: 'Testing the cloud connection' });
      showInfo(msg, text(r.message));
    } catch (e) {
      showError(msg, e, 'No connection');
    }
  }));
  return h('div', { class: 'actions' }, test, msg);
}
