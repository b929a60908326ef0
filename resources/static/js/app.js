import { apiGet } from './api.js';

async function start() {
  const status = document.getElementById('status');
  try {
    const state = await apiGet('/api/state');
    document.getElementById('app-version').textContent = state.app_version;
    const pill = document.getElementById('plotter-pill');
    const st = state.plotter_state || 'disconnected';
    pill.className = `pill pill-${st}`;
    pill.title = state.plotter_detail || '';
    status.textContent = 'Ready.';
  } catch (e) {
    status.textContent = `Could not reach the shop program: ${e.message}`;
  }
}

start();
