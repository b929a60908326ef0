// Hand moves on the nest drawing: drag a piece along the roll (across it too when its sill may
// lie anywhere), or pick it to nudge it, move it to the other factory edge or give it a quarter
// turn. The shop program checks every move (the 1/8 in gap to the other pieces, the margins)
// and refuses in words what does not fit; the drawing, the used length and the cost follow
// its reply, and the cut sends the nest as adjusted.
import { apiPost } from './api.js';
import { h, clear, short } from './dom.js';
import { shop, merge } from './store.js';
import { showError } from './ui.js';
import { bounds } from './nest_view.js';

const NUDGE_IN = 1; // inches a nudge button moves a piece along the roll
const CLICK_PX = 4; // a press that moves less than this is a pick, not a drag

// Two decimals of an inch: finer than a knife can follow, and the reply stays readable.
const inches = (v) => Math.round(v * 100) / 100;

export function createNestAdjust(nestBox, kind, redraw) {
  let picked = -1;
  const msg = h('div', { class: 'nest-move-msg', 'aria-live': 'polite', 'data-testid': `nest-move-msg-${kind}` });
  const bar = h('div', { class: 'nest-move-bar', 'data-testid': `nest-move-bar-${kind}` });

  const placed = () => (Array.isArray(shop.state.placed) ? shop.state.placed : []);
  const sillKept = (i) => !Array.isArray(shop.state.sill_kept) || shop.state.sill_kept[i] !== false;

  async function move(body, label) {
    const p = placed()[body.index];
    const keys = nestBox.contains(document.activeElement);
    clear(msg);
    try {
      merge(await apiPost('/api/nest/adjust', { ...body, name: p ? p.name : '' }, { label }));
    } catch (e) {
      showError(msg, e, 'Move refused');
      redraw(); // the dragged piece goes back where it was
    }
    // The drawing is new: the keyboard stays on the piece it was moving.
    const g = keys && picked >= 0 ? nestBox.querySelector(`g.piece[data-index="${picked}"]`) : null;
    if (g) g.focus({ preventScroll: true });
  }

  function slideBy(i, dx, dy) {
    const b = bounds(placed()[i] && placed()[i].segments);
    if (!b) return;
    const body = { index: i, action: 'slide', x: inches(b.x1 + dx) };
    if (dy && !sillKept(i)) body.y = inches(b.y1 + dy);
    return move(body, 'Checking the move');
  }

  // Redraws with the piece picked, keeping the keyboard on it.
  function pick(i) {
    picked = i;
    clear(msg);
    redraw();
    const g = i >= 0 ? nestBox.querySelector(`g.piece[data-index="${i}"]`) : null;
    if (g) g.focus({ preventScroll: true });
  }

  function drawBar() {
    clear(bar);
    const list = placed();
    if (picked >= list.length) picked = -1;
    if (!list.length) return;
    if (picked < 0) {
      bar.append(h('p', { class: 'hint', text: 'Drag a piece to move it along the roll. Click a piece to nudge it, move it to the other factory edge or turn it.' }));
      return;
    }
    const p = list[picked];
    const kept = sillKept(picked);
    const onEdge = p.sill === 'factory-A' || p.sill === 'factory-B';
    const btn = (text, testid, onclick, disabled = false, title = '') =>
      h('button', { type: 'button', class: 'btn', 'data-testid': testid, text, onclick, disabled, title });
    bar.append(
      h('span', { class: 'picked-name' }, h('strong', { text: p.name || `piece ${picked + 1}` }),
        ` · sill ${p.sill || 'inner'}${kept ? ' (stays on a factory edge)' : ''}`),
      btn(`◀ ${NUDGE_IN} in`, 'nudge-back', () => slideBy(picked, -NUDGE_IN, 0)),
      btn(`${NUDGE_IN} in ▶`, 'nudge-on', () => slideBy(picked, NUDGE_IN, 0)),
      btn(p.sill === 'factory-B' ? 'To factory edge A' : 'To factory edge B', 'other-edge',
        () => move({ index: picked, action: 'other_edge' }, 'Moving to the other factory edge'),
        !onEdge, onEdge ? '' : 'This piece is not on a factory edge.'),
      btn('Quarter turn', 'quarter-turn', () => move({ index: picked, action: 'turn' }, 'Turning the piece'),
        kept, kept ? 'Its sill stays on a factory edge, so it is not turned.' : ''),
      btn('Done', 'unpick', () => pick(-1)));
  }

  // Dragging: the piece follows the pointer in roll inches (along the roll only while its sill
  // stays on a factory edge); letting go asks the shop program for the move.
  let drag = null;
  nestBox.addEventListener('pointerdown', (e) => {
    const g = e.target.closest && e.target.closest('g.piece');
    const svg = nestBox.querySelector('svg');
    if (!g || !svg || e.button !== 0) return;
    const m = svg.getScreenCTM();
    if (!m) return;
    const inv = m.inverse();
    const at = (ev) => new DOMPoint(ev.clientX, ev.clientY).matrixTransform(inv);
    drag = { g, i: Number(g.dataset.index), start: at(e), at, sx: e.clientX, sy: e.clientY, dx: 0, dy: 0, moved: false };
    svg.setPointerCapture(e.pointerId);
    e.preventDefault();
  });
  nestBox.addEventListener('pointermove', (e) => {
    if (!drag) return;
    if (!drag.moved && Math.hypot(e.clientX - drag.sx, e.clientY - drag.sy) < CLICK_PX) return;
    drag.moved = true;
    const p = drag.at(e);
    drag.dx = p.x - drag.start.x;
    drag.dy = sillKept(drag.i) ? 0 : p.y - drag.start.y;
    drag.g.setAttribute('transform', `translate(${drag.dx.toFixed(3)} ${drag.dy.toFixed(3)})`);
    drag.g.classList.add('dragging');
  });
  const end = (e) => {
    if (!drag) return;
    const d = drag;
    drag = null;
    if (e.type === 'pointercancel') return redraw();
    if (!d.moved) return pick(d.i);
    picked = d.i;
    slideBy(d.i, d.dx, d.dy);
  };
  nestBox.addEventListener('pointerup', end);
  nestBox.addEventListener('pointercancel', end);

  // The keyboard: Enter or Space picks the focused piece, the arrow keys nudge the picked one
  // along the roll, Escape lets it go.
  nestBox.addEventListener('keydown', (e) => {
    const g = e.target.closest && e.target.closest('g.piece');
    if (!g) return;
    const i = Number(g.dataset.index);
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      pick(i);
    } else if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && i === picked) {
      e.preventDefault();
      slideBy(i, e.key === 'ArrowLeft' ? -NUDGE_IN : NUDGE_IN, 0);
    } else if (e.key === 'Escape' && picked >= 0) {
      pick(-1);
    }
  });

  return {
    bar,
    msg,
    get picked() { return picked; },
    // A new nest (another kit, roll or mode) starts without a pick.
    reset() { picked = -1; clear(msg); },
    drawBar,
  };
}

// The words of what the tight nest saves: "saves 2.6 ft, $20.80 of film".
export function savingWords(jc, money) {
  const ft = Number(jc && jc.saved_ft);
  if (!Number.isFinite(ft) || ft <= 0) return '';
  return `saves ${short(ft, 2)} ft, ${money(jc.saved_film)} of film`;
}
