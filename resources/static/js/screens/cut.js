// Cut screen: pick a vehicle kit, tick its pieces, see the nest and cut.
import { apiPost } from '../api.js';
import { h, clear, field, text, short, keepFocus } from '../dom.js';
import { shop, on, merge, statusTone, STATUS_WORDS } from '../store.js';
import { createJobPanel } from '../job_panel.js';
import { createPackageMatches } from '../package_matches.js';
import { showError } from '../ui.js';
import { openKitImportDialog, deleteShopKit } from '../kit_import.js';
import { createPatternRequestCard } from '../pattern_request.js';

function kitText(k) {
  return [k.year, k.make, k.model, k.label, k.id].map(text).join(' ').toLowerCase();
}

export function createCutScreen() {
  const search = h('input', { type: 'search', placeholder: 'Year, make, model…', autocomplete: 'off', 'data-testid': 'kit-search' });
  const kitList = h('ul', { class: 'kit-list', role: 'listbox', 'aria-label': 'Pattern kits', 'data-testid': 'kit-list' });
  const kitMsg = h('div', { class: 'muted kit-msg' });
  const importBtn = h('button', { type: 'button', class: 'btn btn-small', 'data-testid': 'import-kit', text: 'Import kit…' });
  const pieceTitle = h('h2', { text: 'Pieces' });
  const pieceList = h('ul', { class: 'piece-list', 'data-testid': 'piece-list' });
  const pieceActions = h('div', { class: 'piece-actions' });
  const pieceMsg = h('div', { 'aria-live': 'polite' });
  const panel = createJobPanel('vehicle');
  const pieceCard = h('div', { class: 'card' }, pieceTitle, pieceActions, pieceMsg, pieceList);
  const matches = createPackageMatches();
  const requests = createPatternRequestCard();

  const root = h('div', { class: 'screen-grid' },
    h('aside', { class: 'side' },
      h('div', { class: 'card' },
        h('div', { class: 'kit-head' }, h('h2', { text: 'Vehicle kit' }), importBtn),
        field('Search kits', search),
        kitMsg,
        kitList),
      requests.root,
      pieceCard,
      matches.root),
    panel.root);

  let kitRequest = 0;

  async function loadKit(kitId, selected) {
    const body = { kit_id: kitId };
    if (selected) body.selected = selected;
    const mine = ++kitRequest;
    clear(pieceMsg);
    pieceList.setAttribute('aria-busy', 'true');
    try {
      const r = await apiPost('/api/kit', body, { label: 'Nesting the pieces' });
      if (mine !== kitRequest) return;
      merge(r);
    } catch (e) {
      showError(pieceMsg, e, 'Could not load the kit');
      drawPieces();
    } finally {
      pieceList.removeAttribute('aria-busy');
    }
  }

  async function loadKitPatterns(kitId) {
    if (!kitId || shop.kitPatterns[kitId]) return;
    try {
      const r = await apiPost('/api/patterns/status', { kit_id: kitId }, { quiet: true });
      const rows = {};
      for (const p of r.patterns || []) rows[p.name] = p;
      shop.kitPatterns[kitId] = rows;
      drawPieces();
    } catch (e) {
      // The checklist still shows the statuses of the loaded pieces.
    }
  }

  function drawKits() {
    keepFocus(kitList, 'data-kit-id', drawKitList);
  }

  function drawKitList() {
    const kits = Array.isArray(shop.state.kits) ? shop.state.kits : [];
    const words = search.value.trim().toLowerCase().split(/\s+/).filter(Boolean);
    const shown = kits.filter((k) => words.every((w) => kitText(k).includes(w)));
    clear(kitList);
    kitMsg.textContent = kits.length ? `${shown.length} of ${kits.length} kits` : 'No pattern kits installed.';
    requests.update(search.value, shown.length);
    for (const k of shown) {
      const active = k.id === shop.state.kit_id && shop.state.job_mode !== 'architectural';
      const btn = h('button', {
        type: 'button', class: `kit-btn${active ? ' active' : ''}`, role: 'option',
        'aria-selected': active ? 'true' : 'false', 'data-kit-id': k.id,
      }, h('strong', { text: k.label || k.id }), h('span', { class: 'muted', text: ` ${k.piece_count ?? (k.pieces || []).length} pieces` }),
      k.shop_local ? h('span', { class: 'badge badge-muted kit-shop-mark', text: 'shop kit' }) : null);
      btn.addEventListener('click', () => {
        loadKit(k.id, null);
        loadKitPatterns(k.id);
      });
      const del = k.shop_local
        ? h('button', { type: 'button', class: 'btn btn-small btn-danger', 'data-delete-kit': k.id, 'data-kit-id': `delete:${k.id}`, 'aria-label': `Delete ${k.label || k.id}`, text: 'Delete' })
        : null;
      if (del) {
        del.addEventListener('click', async () => {
          if (await deleteShopKit(k)) delete shop.kitPatterns[k.id];
        });
      }
      kitList.append(h('li', { class: del ? 'kit-row' : null }, btn, del));
    }
  }

  function currentKit() {
    const kits = Array.isArray(shop.state.kits) ? shop.state.kits : [];
    return kits.find((k) => k.id === shop.state.kit_id) || null;
  }

  function drawPieces() {
    keepFocus(pieceCard, 'data-focus', drawPieceList);
  }

  function drawPieceList() {
    const st = shop.state;
    const kit = st.job_mode === 'architectural' ? null : currentKit();
    clear(pieceList);
    clear(pieceActions);
    if (!kit) {
      pieceTitle.textContent = 'Pieces';
      pieceList.append(h('li', { class: 'muted', text: st.job_mode === 'architectural' ? 'The current job is a flat-glass job.' : 'Pick a kit to see its pieces.' }));
      return;
    }
    pieceTitle.textContent = `Pieces of ${kit.label || kit.id}`;
    const selected = new Set(Array.isArray(st.selected) ? st.selected : []);
    const loaded = {};
    for (const p of st.pattern_status || []) loaded[p.name] = p;
    const all = shop.kitPatterns[kit.id] || {};
    const names = Array.isArray(kit.pieces) ? kit.pieces : [];
    const choose = (list) => loadKit(kit.id, list);
    pieceActions.append(
      h('button', { type: 'button', class: 'btn btn-small', 'data-testid': 'select-all', 'data-focus': 'all', text: 'All', onclick: () => choose(names.slice()) }),
      h('button', { type: 'button', class: 'btn btn-small', 'data-focus': 'none', text: 'None', onclick: () => choose([]) }));
    for (const name of names) {
      const row = loaded[name] || all[name] || null;
      const box = h('input', { type: 'checkbox', checked: selected.has(name), 'data-piece': name, 'data-focus': `piece:${name}` });
      box.addEventListener('change', () => {
        const now = names.filter((n) => (n === name ? box.checked : selected.has(n)));
        choose(now);
      });
      const status = row ? (row.scale_status || (row.error ? 'error' : 'needs-calibration')) : '';
      const badge = row
        ? h('span', { class: `badge badge-${row.error ? 'bad' : statusTone(status)}`, text: row.error ? 'Unreadable' : (STATUS_WORDS[status] || status) })
        : null;
      const reason = row ? (row.error || row.scale_reason || '') : '';
      const size = row && !row.error && row.width_in !== undefined ? `${short(row.width_in, 2)} × ${short(row.height_in, 2)} in` : '';
      const id = `pc-${kit.id}-${names.indexOf(name)}`;
      box.id = id;
      pieceList.append(h('li', { class: `piece-row${selected.has(name) ? ' on' : ''}` },
        box,
        h('label', { for: id },
          h('span', { class: 'piece-name', text: name }),
          h('span', { class: 'piece-meta' }, badge, size ? h('span', { class: 'muted', text: ` ${size}` }) : null),
          reason ? h('span', { class: 'piece-reason', text: reason }) : null)));
    }
  }

  importBtn.addEventListener('click', async () => {
    const r = await openKitImportDialog();
    if (!r || !r.kit) return;
    delete shop.kitPatterns[r.kit.id];
    if (r.show !== false) {
      search.value = '';
      drawKits();
      loadKit(r.kit.id, null);
      loadKitPatterns(r.kit.id);
    }
  });
  search.addEventListener('input', drawKits);
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      const first = kitList.querySelector('button');
      if (first) first.click();
    }
  });
  on('job', () => {
    drawKits();
    drawPieces();
    if (shop.state.kit_id) loadKitPatterns(shop.state.kit_id);
  });
  on('kits', drawKits);
  // The contact box's decoded vehicle ("2021 FORD F-150") as the kit search.
  on('kit-query', (q) => {
    search.value = q;
    drawKits();
    search.focus();
  });
  return { root, onShow: () => requests.refresh() };
}
