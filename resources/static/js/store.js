// The page's copy of the shop state. `/api/state` fills it at load; every reply that carries
// job, roll or plotter fields is merged in with `merge`, and the screens redraw from it.
import { apiGet } from './api.js';

export const shop = {
  state: {},
  // The scale rows of every piece of the current kit (selected or not), from /api/patterns/status.
  kitPatterns: {},
  lastCut: null,
};

const listeners = new Map();

// Gives back a function that stops the listening (a dialog listens only while it is open).
export function on(topic, fn) {
  if (!listeners.has(topic)) listeners.set(topic, new Set());
  listeners.get(topic).add(fn);
  return () => listeners.get(topic).delete(fn);
}

export function emit(topic, detail) {
  for (const fn of listeners.get(topic) || []) {
    try {
      fn(detail);
    } catch (e) {
      console.warn(`redraw of ${topic} failed`, e);
    }
  }
}

const NEST_KEYS = ['used', 'placed', 'roll_width', 'job_cost', 'inventory', 'rolls', 'active_roll',
  'selected', 'pieces', 'pattern_status', 'nest_overflow', 'overflow_pieces',
  'nest_mode', 'standard_used', 'nest_adjusted', 'sill_kept'];
const JOB_KEYS = ['kit_id', 'vehicle', 'job_mode', 'arch_job'];
const PLOTTER_KEYS = ['printer', 'plotter_connected', 'plotter_checking', 'plotter_state',
  'plotter_detail', 'plotter', 'queues'];

// Merges the fields a reply carries. Topics: "job" (nest, selection, cost), "rolls", "plotter".
export function merge(reply) {
  if (!reply || typeof reply !== 'object') return;
  const st = shop.state;
  let job = false;
  let rolls = false;
  let plotter = false;
  for (const k of NEST_KEYS.concat(JOB_KEYS)) {
    if (k in reply) {
      st[k] = reply[k];
      job = true;
      if (k === 'rolls' || k === 'active_roll' || k === 'inventory') rolls = true;
    }
  }
  for (const k of PLOTTER_KEYS) {
    if (k in reply) {
      st[k] = reply[k];
      plotter = true;
    }
  }
  // The cut reply names the queue state under printer_status.
  if ('printer_status' in reply) st.printer = reply.printer_status;
  const kits = Array.isArray(reply.kits);
  if (kits) st.kits = reply.kits;
  if ('film_catalog' in reply) st.film_catalog = reply.film_catalog;
  if ('film_technologies' in reply) st.film_technologies = reply.film_technologies;
  if (job) emit('job');
  if (rolls) emit('rolls');
  if (plotter) emit('plotter');
  if (kits) emit('kits');
}

export async function loadState() {
  const data = await apiGet('/api/state', { label: 'Loading the shop' });
  shop.state = data;
  if (!('pattern_status' in data)) data.pattern_status = [];
  emit('job');
  emit('rolls');
  emit('plotter');
  emit('estimate');
  return data;
}

export function activeRoll() {
  const st = shop.state;
  if (st.active_roll) return st.active_roll;
  const rolls = Array.isArray(st.rolls) ? st.rolls : [];
  return rolls.find((r) => r.active) || rolls[0] || null;
}

// The scale of each loaded piece as the cut judges it. `unverified`: the cut warns about them.
// `sourceScale`: front rollups at their file's own scale, which the cut takes without a warning
// although nobody verified them (their badge says "Needs calibration"); they are not verified,
// so a confirmation must not call them so.
const SAFE = new Set(['shop-calibrated', 'founder-certified', 'verified-source-units', 'certified-source-geometry']);

export function scaleReview(rows) {
  const unverified = [];
  const sourceScale = [];
  for (const p of rows || []) {
    const status = p.scale_status || 'needs-calibration';
    if (SAFE.has(status)) continue;
    if (p.catalog_certified || p.founder_certified) continue;
    const name = String(p.name || '').toUpperCase();
    const sx = p.scale_x === undefined || p.scale_x === null ? 1 : Number(p.scale_x);
    if ((name.startsWith('LEFT FRONT ROLLUP') || name.startsWith('RIGHT FRONT ROLLUP'))
        && (p.physical_units_explicit || Math.abs(sx - 1) < 1e-9)) {
      sourceScale.push(p.name);
      continue;
    }
    unverified.push(p.name || 'pattern');
  }
  return { unverified, sourceScale };
}

export function statusTone(status) {
  if (status === 'needs-calibration') return 'warn';
  if (status === 'founder-certification-invalid') return 'bad';
  if (SAFE.has(status)) return 'ok';
  return 'muted';
}

export const STATUS_WORDS = {
  'shop-calibrated': 'Shop calibrated',
  'founder-certified': 'Founder certified',
  'certified-source-geometry': 'Certified geometry',
  'verified-source-units': 'Real units in file',
  'needs-calibration': 'Needs calibration',
  'founder-certification-invalid': 'Certification invalid',
};
