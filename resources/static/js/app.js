// The application page: tabs, the first draw from /api/state, and the functions the native
// window's menus call on `window` (checkUpdates, showWhatsNew, switchTab, showToast,
// startVellumarkWalkthrough, __vellumarkPendingInstall).
import { h, clear } from './dom.js';
import { loadState, emit } from './store.js';
import { initHeader, drawVersion } from './header.js';
import { showToast, showError } from './ui.js';
import { createCutScreen } from './screens/cut.js';
import { createFlatGlassScreen } from './screens/flat_glass.js';
import { createRollsScreen } from './screens/rolls.js';
import { createFilmScreen } from './screens/film.js';
import { createEstimateScreen } from './screens/estimate.js';
import { createInvoicesScreen } from './screens/invoices.js';
import { createAdminScreen } from './screens/admin.js';
import { createPriceBookScreen } from './screens/price_book.js';
import { createQuoteScreen } from './screens/quote.js';
import { createCustomersScreen } from './screens/customers.js';
import { createProjectsScreen } from './screens/projects.js';
import { startWalkthrough } from './walkthrough.js';
import { initUpdates, checkUpdates } from './updates.js';
import { initAppUpdateIndicator } from './screens/admin_app_update.js';
import { initWhatsNew, openWhatsNew } from './whats_new.js';

const TABS = [
  ['cut', 'Cut', createCutScreen],
  ['glass', 'Flat glass', createFlatGlassScreen],
  ['rolls', 'Rolls', createRollsScreen],
  ['film', 'Film catalog', createFilmScreen],
  ['quote', 'Quote', createQuoteScreen],
  ['pricing', 'Pricing', createPriceBookScreen],
  ['customers', 'Customers', createCustomersScreen],
  ['projects', 'Projects', createProjectsScreen],
  ['invoices', 'Invoices', createInvoicesScreen],
  ['estimate', 'Estimate', createEstimateScreen],
  ['admin', 'Admin', createAdminScreen],
];

const screens = {};
let current = '';

function buildTabs() {
  const nav = document.getElementById('tabs');
  const main = document.getElementById('main');
  clear(main);
  for (const [id, label, make] of TABS) {
    const tab = h('button', {
      type: 'button', role: 'tab', id: `tab-${id}`, class: 'tab', 'aria-controls': `screen-${id}`,
      'aria-selected': 'false', tabindex: '-1', 'data-tab': id, text: label,
    });
    tab.addEventListener('click', () => switchTab(id));
    nav.append(tab);
    const screen = make();
    const section = h('section', { id: `screen-${id}`, class: 'screen', role: 'tabpanel', 'aria-labelledby': `tab-${id}`, hidden: true }, screen.root);
    screens[id] = { ...screen, section, tab };
    main.append(section);
  }
  nav.addEventListener('keydown', (e) => {
    const ids = TABS.map((t) => t[0]);
    // Move from the tab that has the focus (it may differ from the screen shown).
    const from = e.target && e.target.dataset ? e.target.dataset.tab : current;
    const i = Math.max(0, ids.indexOf(from || current));
    let next = null;
    if (e.key === 'ArrowRight') next = ids[(i + 1) % ids.length];
    if (e.key === 'ArrowLeft') next = ids[(i - 1 + ids.length) % ids.length];
    if (e.key === 'Home') next = ids[0];
    if (e.key === 'End') next = ids[ids.length - 1];
    if (next) {
      e.preventDefault();
      switchTab(next);
      screens[next].tab.focus();
    }
  });
}

// switchTab(name): shows one screen. Unknown names (a menu may name a screen this build does
// not have) stay on the current screen.
export function switchTab(name) {
  const id = String(name || '').toLowerCase();
  if (!screens[id]) return false;
  for (const [key, sc] of Object.entries(screens)) {
    const on = key === id;
    sc.section.hidden = !on;
    sc.tab.setAttribute('aria-selected', on ? 'true' : 'false');
    sc.tab.tabIndex = on ? 0 : -1;
    sc.tab.classList.toggle('active', on);
  }
  current = id;
  if (location.hash !== `#${id}`) history.replaceState(null, '', `#${id}`);
  if (screens[id].onShow) screens[id].onShow();
  return true;
}

// Called by "Quit Vellumark" when a downloaded installer waits for the restart.
function pendingInstall() {
  try {
    fetch('/api/updates/app/install', {
      method: 'POST', keepalive: true, headers: { 'Content-Type': 'application/json' }, body: '{}',
    }).catch(() => {});
  } catch (e) {
    // The window is closing; nothing to report.
  }
}

window.switchTab = switchTab;
window.showToast = showToast;
window.checkUpdates = (manual) => checkUpdates(!!manual);
window.showWhatsNew = openWhatsNew;
window.startVellumarkWalkthrough = () => startWalkthrough(switchTab);
window.__vellumarkPendingInstall = pendingInstall;

async function start() {
  const t0 = performance.now();
  initHeader();
  initUpdates();
  initAppUpdateIndicator(() => switchTab('admin'));
  buildTabs();
  const want = location.hash.replace('#', '');
  switchTab(screens[want] ? want : 'cut');
  try {
    await loadState();
    drawVersion();
    emit('kits');
    // The screen opened from the address (#admin, #rolls) was shown before the shop state
    // arrived; let it fill its forms and lists from the state now.
    if (screens[current] && screens[current].onShow) screens[current].onShow();
    document.body.dataset.ready = '1';
    // Milliseconds from navigation to the first full draw (read by bench/frontend).
    window.__vellumarkReadyAt = performance.now();
    window.__vellumarkFirstDrawMs = performance.now() - t0;
    initWhatsNew();
    checkUpdates(false);
  } catch (e) {
    const main = document.getElementById('main');
    const box = h('div', { class: 'card' });
    main.prepend(box);
    showError(box, e, 'Could not reach the shop program');
    document.body.dataset.ready = 'error';
  }
}

start();
