import { apiGet } from './api.js';

async function start() {
  const status = document.getElementById('status');
  try {
    const state = await apiGet('/api/state');
    document.getElementById('app-version').textContent = state.app_version;
    const id = new URLSearchParams(location.search).get('id') || '';
    status.textContent = id ? `Invoice ${id}` : 'No invoice chosen.';
  } catch (e) {
    status.textContent = `Could not reach the shop program: ${e.message}`;
  }
}

start();
