// Admin screen: the program's own update. Shows what the feed offers for this computer, what
// Install will do here, the download with its progress (the package is checked against its
// published checksum before it is kept), the downloaded package waiting, and every outcome in
// words. Also the header's program-update pill, shown only while there is something to do.
import { apiGet, apiPost } from '../api.js';
import { h, clear, text, withBusy } from '../dom.js';
import { on } from '../store.js';

const PROGRESS_MS = 300;

const pill = { el: null, open: null };
let status = null;     // the last program status
let checkError = '';   // why the last check failed
let downloading = false;
const redraws = new Set();

function sizeText(n) {
  const v = Number(n) || 0;
  if (v >= 1024 * 1024) return `${(v / (1024 * 1024)).toFixed(1)} MB`;
  if (v >= 1024) return `${Math.round(v / 1024)} KB`;
  return `${v} bytes`;
}

function pendingOf(s) {
  return s && s.pending && s.pending.ready ? s.pending : null;
}

// The state in words: { tone, words } for the badge and the pill.
function stateWords(s) {
  if (checkError) return { tone: 'bad', words: 'Check failed' };
  if (!s) return { tone: 'muted', words: 'Checking…' };
  if (downloading) return { tone: 'warn', words: 'Downloading…' };
  const p = pendingOf(s);
  if (p) return { tone: 'warn', words: `Vellumark ${text(p.version) || 'update'} downloaded, ready to install` };
  if (s.configured === false) return { tone: 'muted', words: 'No program feed yet' };
  if (s.available) return { tone: 'warn', words: `Vellumark ${text(s.remote_version)} available` };
  return { tone: 'ok', words: 'Up to date' };
}

function setStatus(s, error = '') {
  if (s && s.skipped) return; // the patterns-only poll says nothing about the program
  if (s) status = s;
  checkError = error;
  drawPill();
  for (const fn of redraws) fn();
}

function drawPill() {
  if (!pill.el) return;
  const show = !!(status && (status.available || pendingOf(status)) && !checkError) || downloading;
  pill.el.hidden = !show;
  if (!show) return;
  const { words } = stateWords(status);
  pill.el.textContent = pendingOf(status) ? 'Install update' : `Update ${text(status && status.remote_version)}`;
  pill.el.title = words;
  pill.el.setAttribute('aria-label', `${words}. Open the program update`);
}

export async function checkAppUpdate(manual = false) {
  try {
    const r = await apiGet('/api/updates/app/status', { quiet: !manual, label: 'Checking for a program update' });
    setStatus(r);
    return r;
  } catch (e) {
    setStatus(null, e.message);
    return null;
  }
}

// The header pill: opens the Admin screen at the program update.
export function initAppUpdateIndicator(openAdmin) {
  const bar = document.querySelector('.topbar');
  pill.el = h('button', { type: 'button', class: 'update-pill update-behind app-update-pill', 'data-testid': 'app-update-indicator', hidden: true });
  pill.el.addEventListener('click', () => {
    openAdmin();
    const card = document.getElementById('admin-app-update');
    if (card) card.scrollIntoView({ block: 'start' });
  });
  const spot = document.getElementById('progress');
  if (bar) bar.insertBefore(pill.el, spot || null);
  // The full pattern check carries the program's status too.
  on('app_update', (s) => setStatus(s));
}

export function appUpdateSection() {
  const badge = h('span', { class: 'badge', 'data-testid': 'app-update-state' });
  const lines = h('div', { class: 'app-update-lines', 'data-testid': 'app-update-lines' });
  const notes = h('p', { class: 'update-notes', hidden: true });
  const hint = h('div', { class: 'info-box app-update-hint', 'data-testid': 'app-update-hint' });
  const bar = h('progress', { class: 'update-bar', max: '1' });
  const barLabel = h('span', { class: 'update-bar-label', role: 'status' });
  const progress = h('div', { class: 'update-progress', 'data-testid': 'app-update-progress', hidden: true }, bar, barLabel);
  const result = h('div', { 'aria-live': 'polite', 'data-testid': 'app-update-result' });
  const checkBtn = h('button', { type: 'button', class: 'btn btn-big', text: 'Check again' });
  const downloadBtn = h('button', { type: 'button', class: 'btn btn-primary btn-big', 'data-testid': 'app-update-download', text: 'Download' });
  const installBtn = h('button', { type: 'button', class: 'btn btn-primary btn-big', 'data-testid': 'app-update-install', text: 'Install' });
  const forgetBtn = h('button', { type: 'button', class: 'btn', 'data-testid': 'app-update-forget', text: 'Forget the download' });

  function line(label, value) {
    return h('div', { class: 'update-line' }, h('span', { class: 'update-key', text: label }), h('span', { class: 'update-value', text: value }));
  }

  function showResult(ok, words) {
    clear(result).append(h('div', { class: ok ? 'info-box' : 'error-box', role: ok ? 'status' : 'alert', text: words }));
  }

  function draw() {
    const s = status;
    const st = stateWords(s);
    badge.className = `badge badge-${st.tone}`;
    badge.textContent = st.words;
    clear(lines);
    const p = pendingOf(s);
    if (checkError) {
      lines.append(h('div', { class: 'error-box', role: 'alert', text: `Could not check for a program update: ${checkError}` }));
    } else if (s) {
      lines.append(line('This program', text(s.local_version || s.app_version) || '—'));
      lines.append(line('Published', text(s.remote_version) || (s.configured === false ? 'nothing yet' : '—')));
      if (s.configured === false || (!s.available && !p)) lines.append(line('Feed says', text(s.message)));
      if (s.available && !p) {
        lines.append(line('Download', s.checksum_published ? 'checked against its published checksum' : 'no published checksum: it cannot be taken'));
      }
      if (p) lines.append(line('Downloaded', `Vellumark ${text(p.version) || 'update'}${p.downloaded_at ? ` · ${text(p.downloaded_at).replace('T', ' ').replace('Z', ' UTC')}` : ''} · checksum matched`));
    }
    const n = s ? text(s.notes).trim() : '';
    notes.hidden = !n;
    notes.textContent = n;
    hint.hidden = !s || !text(s.install_hint);
    hint.textContent = s ? `What Install does on this computer: ${text(s.install_hint)}` : '';
    const canDownload = !!(s && s.available && text(s.download_url) && s.checksum_published && !p);
    downloadBtn.hidden = !(s && s.available && !p);
    downloadBtn.disabled = downloading || !canDownload;
    downloadBtn.textContent = s && s.remote_version ? `Download ${text(s.remote_version)}` : 'Download';
    installBtn.hidden = !p;
    installBtn.disabled = downloading;
    installBtn.textContent = p ? `Install ${text(p.version) || 'update'}` : 'Install';
    forgetBtn.hidden = !p;
    checkBtn.disabled = downloading;
  }
  redraws.add(draw);

  function drawProgress(pr) {
    progress.hidden = false;
    const total = Number(pr.total_bytes) || 0;
    const got = Number(pr.bytes) || 0;
    if (total > 0) {
      bar.max = total;
      bar.value = Math.min(got, total);
    } else {
      bar.removeAttribute('value');
    }
    const v = text(pr.version);
    barLabel.textContent = `Downloading Vellumark ${v || 'update'}${got > 0 ? ` · ${sizeText(got)}${total > 0 ? ` of ${sizeText(total)}` : ''}` : ''}`;
  }

  async function pollProgress() {
    try {
      const r = await apiGet('/api/updates/app/progress', { quiet: true });
      if (downloading && r.progress && r.progress.running) drawProgress(r.progress);
    } catch (e) {
      // The download's own reply reports failures.
    }
  }

  downloadBtn.addEventListener('click', async () => {
    if (downloading) return;
    downloading = true;
    clear(result);
    drawProgress({ version: status && status.remote_version });
    setStatus(status);
    const timer = setInterval(pollProgress, PROGRESS_MS);
    let reply = null;
    let failure = '';
    try {
      reply = await apiPost('/api/updates/app/download', {}, { quiet: true, acceptNotOk: true });
    } catch (e) {
      failure = e.message;
    } finally {
      clearInterval(timer);
      downloading = false;
      progress.hidden = true;
    }
    if (failure || !reply || reply.ok === false) {
      showResult(false, `The download was not kept: ${failure || text(reply && reply.error) || 'no reason was given.'} Nothing was installed.`);
    } else {
      showResult(true, text(reply.message) || 'Downloaded.');
    }
    await checkAppUpdate(false);
  });

  installBtn.addEventListener('click', () => withBusy(installBtn, 'Opening…', async () => {
    clear(result);
    try {
      const r = await apiPost('/api/updates/app/install', {}, { quiet: true, acceptNotOk: true });
      if (r.ok === false) showResult(false, `Install did not start: ${text(r.error) || 'no reason was given.'}`);
      else showResult(true, text(r.message) || 'The installer was opened.');
    } catch (e) {
      showResult(false, `Install did not start: ${e.message}`);
    }
    await checkAppUpdate(false);
  }));

  forgetBtn.addEventListener('click', () => withBusy(forgetBtn, 'Forgetting…', async () => {
    clear(result);
    try {
      await apiPost('/api/updates/app/clear', {}, { quiet: true });
      showResult(true, 'The downloaded update is no longer offered for install.');
    } catch (e) {
      showResult(false, `Could not forget the download: ${e.message}`);
    }
    await checkAppUpdate(false);
  }));

  checkBtn.addEventListener('click', () => withBusy(checkBtn, 'Checking…', async () => {
    clear(result);
    await checkAppUpdate(true);
  }));

  const root = h('div', { class: 'card', id: 'admin-app-update', 'data-testid': 'app-update' },
    h('div', { class: 'app-update-head' }, h('h2', { text: 'Admin → Program update' }), badge),
    h('p', { class: 'muted', text: 'New versions of Vellumark from the maker’s feed. The package is downloaded into the shop’s data folder and checked against the checksum the maker publishes before it can be installed.' }),
    lines, notes, hint, progress, result,
    h('div', { class: 'actions' }, checkBtn, downloadBtn, installBtn, forgetBtn));
  draw();
  return { root, onShow: () => { if (!downloading) checkAppUpdate(false); } };
}
