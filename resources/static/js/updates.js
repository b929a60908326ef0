// Pattern updates: the indicator in the header (patterns behind / up to date), a full check when
// the page opens and a quiet patterns-only check about every 20 minutes, and the update panel
// with its Update button, the download's progress and the result in words.
import { apiGet, apiPost } from './api.js';
import { h, clear, text } from './dom.js';
import { loadState, emit } from './store.js';

const QUIET_MS = 20 * 60 * 1000;
const PROGRESS_MS = 400;

const ui = { indicator: null, dialog: null, body: null, progress: null, bar: null, barLabel: null, result: null, updateBtn: null, checkBtn: null };
let last = null; // the last check reply
let running = false;

function sizeText(n) {
  const v = Number(n) || 0;
  if (v >= 1024 * 1024) return `${(v / (1024 * 1024)).toFixed(1)} MB`;
  if (v >= 1024) return `${Math.round(v / 1024)} KB`;
  return `${v} bytes`;
}

function kitsText(n) {
  return `${n} new kit${n === 1 ? '' : 's'}`;
}

// The indicator's words for a check reply (or a failure); `detail` gives way on narrow screens.
function indicatorState(reply, error) {
  if (error) return { state: 'error', words: 'Update check failed', detail: '', title: error };
  if (!reply) return { state: 'checking', words: 'Checking patterns…', detail: '', title: '' };
  if (reply.configured === false) return { state: 'none', words: 'No pattern feed yet', detail: '', title: text(reply.message) };
  if (reply.patterns === 'behind') {
    const n = Number(reply.new_kit_count) || 0;
    return { state: 'behind', words: 'Patterns behind', detail: n > 0 ? ` · ${kitsText(n)}` : '', title: `Published ${text(reply.remote_catalog_version)}, yours ${text(reply.catalog_version)}` };
  }
  return { state: 'current', words: 'Patterns up to date', detail: '', title: `Patterns ${text(reply.catalog_version)}` };
}

function drawIndicator(reply, error) {
  if (!ui.indicator) return;
  const s = running ? { state: 'running', words: 'Updating patterns…', detail: '', title: '' } : indicatorState(reply, error);
  ui.indicator.className = `update-pill update-${s.state}`;
  ui.indicator.dataset.state = s.state;
  clear(ui.indicator);
  ui.indicator.append(h('span', { text: s.words }));
  if (s.detail) ui.indicator.append(h('span', { class: 'update-detail', text: s.detail }));
  ui.indicator.title = s.title || '';
  ui.indicator.setAttribute('aria-label', `${s.words}${s.detail}. Open pattern updates`);
}

function line(label, value) {
  return h('div', { class: 'update-line' }, h('span', { class: 'update-key', text: label }), h('span', { class: 'update-value', text: value }));
}

// A link only for web addresses; anything else is shown as text.
function safeLink(url, words) {
  const u = text(url).trim();
  if (!/^https?:\/\//i.test(u)) return null;
  return h('a', { href: u, target: '_blank', rel: 'noopener noreferrer', text: words });
}

function drawPanel(reply, error) {
  if (!ui.body) return;
  clear(ui.body);
  if (error) {
    ui.body.append(h('div', { class: 'error-box', role: 'alert', text: `Could not check for updates: ${error}` }));
  } else if (!reply) {
    ui.body.append(h('p', { class: 'muted', text: 'Checking the pattern feed…' }));
  } else if (reply.configured === false) {
    ui.body.append(h('p', { text: text(reply.message) || 'No pattern feed is published yet. Your kits still work.' }));
  } else {
    const n = Number(reply.new_kit_count) || 0;
    const state = reply.patterns === 'behind' ? (n > 0 ? `Behind · ${kitsText(n)} to bring in` : 'Behind')
      : reply.patterns === 'unknown' ? 'Not stamped by the feed' : 'Up to date';
    ui.body.append(
      line('Your patterns', text(reply.catalog_version) || '—'),
      line('Published', text(reply.remote_catalog_version) || '—'),
      line('Patterns', state));
    if (text(reply.pattern_notes).trim()) ui.body.append(h('p', { class: 'update-notes', text: text(reply.pattern_notes) }));
    const app = h('p', { class: 'muted small', 'data-testid': 'update-app', text: `Program: ${text(reply.message)}` });
    const link = reply.app === 'behind' ? safeLink(reply.download_url, 'Download the new version') : null;
    ui.body.append(app);
    if (link) ui.body.append(h('p', { class: 'small' }, link));
  }
  if (ui.updateBtn) {
    ui.updateBtn.disabled = running || !!error || !reply || reply.configured === false;
    ui.updateBtn.textContent = running ? 'Updating…' : 'Update patterns';
  }
  if (ui.checkBtn) ui.checkBtn.disabled = running;
}

function drawProgress(p) {
  if (!ui.progress) return;
  ui.progress.hidden = false;
  const total = Number(p.total_bytes) || 0;
  const got = Number(p.bytes) || 0;
  if (total > 0) {
    ui.bar.max = total;
    ui.bar.value = Math.min(got, total);
  } else {
    ui.bar.removeAttribute('value'); // an indeterminate bar
  }
  let words = text(p.label) || 'Working…';
  if (p.steps > 1 && p.step) words += ` (${p.step} of ${p.steps})`;
  if (p.stage === 'downloading' && got > 0) words += total > 0 ? ` · ${sizeText(got)} of ${sizeText(total)}` : ` · ${sizeText(got)}`;
  ui.barLabel.textContent = words;
}

function showResult(ok, words) {
  clear(ui.result);
  ui.result.append(h('div', { class: ok ? 'info-box' : 'error-box', role: ok ? 'status' : 'alert', text: words }));
}

function buildDialog() {
  const dlg = h('dialog', { class: 'dialog update-dialog', id: 'update-dialog', 'aria-labelledby': 'update-title' });
  ui.body = h('div', { class: 'dialog-body', 'data-testid': 'update-body' });
  ui.bar = h('progress', { class: 'update-bar', max: '1' });
  ui.barLabel = h('span', { class: 'update-bar-label', role: 'status' });
  ui.progress = h('div', { class: 'update-progress', 'data-testid': 'update-progress', hidden: true }, ui.bar, ui.barLabel);
  ui.result = h('div', { 'data-testid': 'update-result', 'aria-live': 'polite' });
  ui.checkBtn = h('button', { type: 'button', class: 'btn btn-big', text: 'Check again', onclick: () => checkUpdates(true) });
  ui.updateBtn = h('button', { type: 'button', class: 'btn btn-primary btn-big', 'data-testid': 'update-apply', text: 'Update patterns', onclick: applyUpdates });
  const close = h('button', { type: 'button', class: 'btn btn-big', text: 'Close', onclick: () => dlg.close() });
  dlg.append(h('h2', { id: 'update-title', text: 'Pattern updates' }), ui.body, ui.progress, ui.result,
    h('div', { class: 'dialog-actions' }, close, ui.checkBtn, ui.updateBtn));
  document.body.append(dlg);
  ui.dialog = dlg;
}

export function openUpdates() {
  if (!ui.dialog) buildDialog();
  drawPanel(last, null);
  if (!ui.dialog.open) ui.dialog.showModal();
}

// checkUpdates(manual, scope): asks the feed whether the patterns (and the program) are behind.
// A manual check opens the panel and reports failures there; a quiet one only redraws the
// indicator. `scope` "patterns" leaves the program's version out (the 20-minute poll).
export async function checkUpdates(manual = false, scope = '') {
  if (running) return last;
  if (manual) {
    openUpdates();
    clear(ui.result);
  }
  try {
    const path = scope ? `/api/updates/check?scope=${encodeURIComponent(scope)}` : '/api/updates/check';
    const r = await apiGet(path, { quiet: !manual, label: 'Checking for updates' });
    last = r;
    drawIndicator(r, null);
    if (r && r.app_update) emit('app_update', r.app_update);
    if (ui.dialog && ui.dialog.open) drawPanel(r, null);
    return r;
  } catch (e) {
    drawIndicator(null, e.message);
    if (manual || (ui.dialog && ui.dialog.open)) drawPanel(null, e.message);
    return null;
  }
}

async function pollProgress() {
  try {
    const r = await apiGet('/api/updates/progress', { quiet: true });
    if (running && r.progress && r.progress.running) drawProgress(r.progress);
  } catch (e) {
    // The apply's own reply reports failures.
  }
}

async function applyUpdates() {
  if (running) return;
  running = true;
  openUpdates();
  clear(ui.result);
  drawIndicator(last, null);
  drawPanel(last, null);
  drawProgress({ label: 'Checking the pattern feed', stage: 'checking' });
  const timer = setInterval(pollProgress, PROGRESS_MS);
  let reply = null;
  let failure = '';
  try {
    // Quiet: the indicator and the panel show this work, not the header's busy bar.
    reply = await apiPost('/api/updates/apply', {}, { quiet: true, acceptNotOk: true });
  } catch (e) {
    failure = e.message;
  } finally {
    clearInterval(timer);
    running = false;
    ui.progress.hidden = true;
    drawPanel(last, null);
  }
  if (failure || !reply || reply.ok === false) {
    const why = failure || text(reply && reply.error) || 'no reason was given.';
    showResult(false, `The update did not go through: ${why}${/Nothing was changed\.$/.test(why) ? '' : ' Your kits are as they were.'}`);
  } else if (reply.applied) {
    showResult(true, text(reply.message) || 'Patterns updated.');
    try {
      await loadState();
      emit('kits');
    } catch (e) {
      // The next request shows a dead server.
    }
  } else {
    showResult(true, text(reply.message) || 'Nothing new to bring in.');
  }
  await checkUpdates(false, 'patterns');
}

export function initUpdates() {
  const bar = document.querySelector('.topbar');
  ui.indicator = h('button', { type: 'button', id: 'update-indicator', 'data-testid': 'update-indicator', class: 'update-pill update-checking', onclick: () => openUpdates() });
  const spot = document.getElementById('progress');
  if (bar) bar.insertBefore(ui.indicator, spot || null);
  drawIndicator(null, null);
  setInterval(() => { if (!document.hidden) checkUpdates(false, 'patterns'); }, QUIET_MS);
}
