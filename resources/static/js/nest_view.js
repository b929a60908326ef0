// The nest drawn to scale: one SVG user unit is one inch. X runs along the roll (left to right
// on screen), Y across it; the factory edges are Y = 0 (top) and Y = roll width (bottom).
import { s, clear, short } from './dom.js';

const MARGIN_IN = 0.5; // the nest's fixed margin at both factory edges and between slices

export function bounds(segments) {
  let x1 = Infinity, y1 = Infinity, x2 = -Infinity, y2 = -Infinity;
  for (const line of segments || []) {
    for (const pt of line || []) {
      const x = Number(pt[0]); const y = Number(pt[1]);
      if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
      if (x < x1) x1 = x; if (x > x2) x2 = x;
      if (y < y1) y1 = y; if (y > y2) y2 = y;
    }
  }
  return Number.isFinite(x1) ? { x1, y1, x2, y2 } : null;
}

function pathData(segments) {
  const parts = [];
  for (const line of segments || []) {
    if (!line || line.length < 2) continue;
    parts.push(line.map((pt, i) => `${i ? 'L' : 'M'}${(+pt[0]).toFixed(3)} ${(+pt[1]).toFixed(3)}`).join(' '));
  }
  return parts.join(' ');
}

// Draws `job` ({placed, roll_width, used, overflow_pieces, sill_kept}) into the container; the
// piece at `picked` (an index into placed) is drawn as picked for a hand move.
// Returns the number of pieces drawn.
export function drawNest(container, job, picked = -1) {
  const width = Number(job.roll_width) > 0 ? Number(job.roll_width) : 40;
  const used = Number(job.used) > 0 ? Number(job.used) : 0;
  const placed = Array.isArray(job.placed) ? job.placed : [];
  const overflow = new Set(job.overflow_pieces || []);
  let maxX = used;
  for (const p of placed) {
    const b = bounds(p.segments);
    if (b && b.x2 > maxX) maxX = b.x2;
  }
  // At least a strip two and a half widths long, so an empty or short job still reads as a roll.
  const length = Math.max(maxX + 2, width * 2.5);
  const font = Math.max(0.9, Math.min(3, length / 60));
  const pad = Math.max(width, length) * 0.01;
  const left = font * 2.2; // room for the width label
  const yTop = -pad - font * 2.4; // room for the used-length ruler above the roll
  const yBottom = Math.max(width, ...placed.map((p) => (bounds(p.segments) || { y2: 0 }).y2)) + pad + font * 1.4;

  const svg = s('svg', {
    class: 'nest-svg',
    viewBox: `${-left} ${yTop} ${length + left + pad} ${yBottom - yTop}`,
    preserveAspectRatio: 'xMinYMin meet',
    role: 'img',
    'aria-label': `Nest on a ${short(width)} inch roll, ${placed.length} piece${placed.length === 1 ? '' : 's'}, ${short(used)} inches used`,
    'data-roll-width': String(width),
    'data-used': String(used),
    'data-pieces': String(placed.length),
  });
  svg.append(s('title', { text: `Roll ${short(width)} in wide · ${short(used)} in used` }));

  // The roll, its usable band and its factory edges.
  svg.append(s('rect', { class: 'roll', x: 0, y: 0, width: length, height: width }));
  svg.append(s('rect', { class: 'margin', x: 0, y: 0, width: length, height: Math.min(MARGIN_IN, width) }));
  svg.append(s('rect', { class: 'margin', x: 0, y: Math.max(0, width - MARGIN_IN), width: length, height: Math.min(MARGIN_IN, width) }));
  svg.append(s('line', { class: 'factory-edge', x1: 0, y1: 0, x2: length, y2: 0 }));
  svg.append(s('line', { class: 'factory-edge', x1: 0, y1: width, x2: length, y2: width }));
  svg.append(s('text', { class: 'edge-label', x: length - 0.5, y: -font * 0.3, 'font-size': font * 0.8, 'text-anchor': 'end', text: 'Factory edge A' }));
  svg.append(s('text', { class: 'edge-label', x: length - 0.5, y: width + font * 0.95, 'font-size': font * 0.8, 'text-anchor': 'end', text: 'Factory edge B' }));

  for (const [i, p] of placed.entries()) {
    const b = bounds(p.segments);
    if (!b) continue;
    const over = overflow.has(p.name);
    const kept = Array.isArray(job.sill_kept) ? job.sill_kept[i] !== false : true;
    const g = s('g', {
      class: `piece${over ? ' overflow' : ''}${i === picked ? ' picked' : ''}`, 'data-name': p.name || '', 'data-sill': p.sill || '',
      'data-index': String(i), 'data-sill-kept': kept ? 'true' : 'false',
      tabindex: '0', 'aria-label': `${p.name || `piece ${i + 1}`}, sill ${p.sill || 'inner'}`,
    });
    g.append(s('title', { text: `${p.name || 'piece'} · ${short(p.w)} × ${short(p.h)} in · turned ${p.rotation || 0}° · sill ${p.sill || 'inner'}${over ? ' · does not fit the roll' : ''}` }));
    g.append(s('path', { d: pathData(p.segments) }));
    // The sill: the edge of the piece that sits on a factory edge.
    if (p.sill === 'factory-A' || p.sill === 'factory-B') {
      const y = p.sill === 'factory-A' ? b.y1 : b.y2;
      g.append(s('line', { class: 'sill', x1: b.x1, y1: y, x2: b.x2, y2: y }));
      g.append(s('text', {
        class: 'sill-label', x: b.x1 + 0.3, y: p.sill === 'factory-A' ? y + font * 0.9 : y - font * 0.35,
        'font-size': font * 0.7, text: 'SILL',
      }));
    }
    const cx = (b.x1 + b.x2) / 2;
    const cy = (b.y1 + b.y2) / 2;
    const label = p.name || `piece ${i + 1}`;
    // Bold capitals run about 0.72 em a letter; keep the name inside the piece's width.
    const fit = Math.max(0.6, Math.min(font, ((b.x2 - b.x1) * 1.25) / Math.max(4, label.length)));
    g.append(s('text', { class: 'piece-label', x: cx, y: cy, 'font-size': fit, 'text-anchor': 'middle', 'dominant-baseline': 'middle', text: label }));
    svg.append(g);
  }

  // The knife's path when asked for: cuts thin, pen-up travel dashed, in cutting order.
  const moves = job.knife_path && Array.isArray(job.knife_path.moves) ? job.knife_path.moves : [];
  if (moves.length) {
    const g = s('g', { class: 'knife-path', 'data-testid': 'knife-path', 'data-moves': String(moves.length) });
    for (const m of moves) {
      const pts = Array.isArray(m.points) ? m.points : [];
      if (pts.length < 2) continue;
      g.append(s('path', { class: m.kind === 'travel' ? 'knife-travel' : 'knife-cut', d: pathData([pts]) }));
    }
    svg.append(g);
  }

  // Used length: the feed the job takes, from the start of the roll.
  if (used > 0) {
    const ry = yTop + font * 1.6;
    svg.append(s('line', { class: 'used-line', x1: used, y1: ry - font * 0.6, x2: used, y2: width + font * 0.4 }));
    svg.append(s('line', { class: 'ruler', x1: 0, y1: ry, x2: used, y2: ry }));
    svg.append(s('text', {
      class: 'used-label', x: Math.max(used / 2, font * 6), y: ry - font * 0.3, 'font-size': font, 'text-anchor': 'middle',
      text: `${short(used)} in used (${short(used / 12, 2)} ft)`,
    }));
  }
  svg.append(s('text', {
    class: 'width-label', x: -left / 2, y: width / 2, 'font-size': font, 'text-anchor': 'middle',
    'dominant-baseline': 'middle', transform: `rotate(-90 ${-left / 2} ${width / 2})`, text: `${short(width)} in roll`,
  }));

  clear(container);
  container.append(svg);
  return placed.length;
}
