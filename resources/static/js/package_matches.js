// The price book's packages that the selected pieces match, shown beside the pieces on the
// cutting screen: each package with the pieces it covers and its price in the active roll's
// film technology, and the pieces no package prices. Redrawn whenever the job changes.
import { apiPost } from './api.js';
import { h, clear, money, text } from './dom.js';
import { shop, on } from './store.js';

// The last answer of POST /api/pricing/match for the current selection and roll.
export const packageMatches = { reply: null };

function selectionKey() {
  const st = shop.state;
  const roll = st.active_roll || {};
  return JSON.stringify([st.kit_id || '', Array.isArray(st.selected) ? st.selected : [], roll.id || '', roll.technology || '']);
}

export function createPackageMatches() {
  const list = h('ul', { class: 'match-list', 'data-testid': 'package-matches' });
  const note = h('p', { class: 'muted small', 'aria-live': 'polite' });
  const total = h('p', { class: 'match-total' });
  const root = h('div', { class: 'card match-card' },
    h('h2', { text: 'Price book packages' }), note, list, total);
  let asked = '';
  let request = 0;

  function draw() {
    const r = packageMatches.reply;
    clear(list);
    total.textContent = '';
    const st = shop.state;
    const selected = Array.isArray(st.selected) ? st.selected : [];
    if (st.job_mode === 'architectural' || !selected.length) {
      note.textContent = 'Tick pieces to see which packages price them.';
      return;
    }
    if (!r) {
      note.textContent = 'Matching the pieces to the price book…';
      return;
    }
    const tech = text(r.technology_label || r.technology);
    note.textContent = tech ? `Prices in ${tech}, the active roll's film.` : 'The active roll has no film technology: packages are shown without a price.';
    for (const m of r.matches || []) {
      list.append(h('li', { class: 'match-row', 'data-package-id': m.id },
        h('div', { class: 'match-head' },
          h('strong', { class: 'match-name', text: text(m.name) || m.id }),
          h('span', { class: 'match-amount', text: money(m.amount) })),
        h('span', { class: 'match-pieces muted', text: (m.pieces || []).join(' + ') })));
    }
    const unpriced = r.unpriced || [];
    if (unpriced.length) {
      list.append(h('li', { class: 'match-row match-none', 'data-testid': 'unpriced-pieces' },
        h('strong', { text: 'No package: ' }), unpriced.join(', '),
        h('span', { class: 'muted small', text: ' Add one in Pricing.' })));
    }
    if ((r.matches || []).length) total.append(h('span', { class: 'muted', text: 'Packages ' }), h('strong', { text: money(r.package_total) }));
  }

  async function refresh() {
    const st = shop.state;
    const selected = Array.isArray(st.selected) ? st.selected : [];
    const key = selectionKey();
    if (key === asked) return;
    asked = key;
    if (st.job_mode === 'architectural' || !selected.length) {
      packageMatches.reply = null;
      draw();
      return;
    }
    const mine = ++request;
    packageMatches.reply = null;
    draw();
    try {
      const r = await apiPost('/api/pricing/match', { selected }, { quiet: true });
      if (mine !== request) return;
      packageMatches.reply = r;
    } catch (e) {
      if (mine !== request) return;
      asked = '';
      note.textContent = `Could not match the pieces to the price book: ${e.message}`;
      return;
    }
    draw();
  }

  on('job', refresh);
  on('rolls', refresh);
  // A changed price book prices the same pieces anew.
  on('pricing', () => { asked = ''; refresh(); });
  draw();
  return { root, refresh };
}
