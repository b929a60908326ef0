// The header: product and version, the plotter pill, the active roll. The pill is refreshed
// from GET /api/plotter every few seconds so that a pulled USB cable turns it red.
import { apiGet, onBusyChange } from './api.js';
import { shop, on, merge, activeRoll } from './store.js';
import { filmName, short } from './dom.js';

const PILL_WORDS = { connected: 'Plotter connected', connecting: 'Plotter connecting', disconnected: 'Plotter disconnected' };
const POLL_MS = 10000;

function drawPill() {
  const st = shop.state;
  const pill = document.getElementById('plotter-pill');
  const state = ['connected', 'connecting', 'disconnected'].includes(st.plotter_state)
    ? st.plotter_state : (st.plotter_connected ? 'connected' : 'disconnected');
  pill.className = `pill pill-${state}`;
  pill.dataset.state = state;
  const detail = st.plotter_detail || (state === 'disconnected' ? 'No plotter queue' : '');
  pill.title = detail;
  pill.setAttribute('aria-label', `${PILL_WORDS[state]}${detail ? `: ${detail}` : ''}`);
  document.getElementById('plotter-pill-text').textContent = PILL_WORDS[state];
  document.getElementById('plotter-pill-queue').textContent = st.printer ? st.printer : '';
}

function drawRoll() {
  const roll = activeRoll();
  const el = document.getElementById('roll-chip');
  if (!roll) {
    el.textContent = 'No active roll';
    el.classList.add('chip-bad');
    return;
  }
  el.classList.toggle('chip-bad', Number(roll.remaining_ft) <= 0);
  const width = roll.width_in !== undefined && roll.width_in !== null ? roll.width_in : shop.state.roll_width;
  el.textContent = '';
  const name = document.createElement('strong');
  name.textContent = filmName(roll);
  name.className = 'chip-name';
  const rest = document.createElement('span');
  rest.className = 'chip-rest';
  rest.textContent = ` · ${short(width)} in · ${short(roll.remaining_ft, 2)} ft left`;
  el.append(name, rest);
  el.title = `Active roll ${roll.id || ''}`;
}

let polling = false;
async function poll() {
  if (polling || document.hidden) return;
  polling = true;
  try {
    const p = await apiGet('/api/plotter', { quiet: true });
    merge(p);
  } catch (e) {
    // The pill keeps its last state; a dead server shows in the first request the user makes.
  } finally {
    polling = false;
  }
}

export function initHeader() {
  on('plotter', drawPill);
  on('rolls', drawRoll);
  on('job', drawRoll);
  const bar = document.getElementById('progress');
  const label = document.getElementById('progress-label');
  onBusyChange((count, what) => {
    bar.hidden = count === 0;
    document.body.classList.toggle('is-busy', count > 0);
    if (count > 0 && what) label.textContent = `${what}…`;
    if (count === 0) label.textContent = '';
  });
  setInterval(poll, POLL_MS);
}

export function drawVersion() {
  document.getElementById('app-version').textContent = shop.state.app_version ? `v${shop.state.app_version}` : '';
}
