// The cutter controls of Admin → Plotter: blade offset, overcut, speed, force, weeding aids and
// cut order. Each is off at 0 (or unticked) and then the cut program is the plain one, byte for
// byte. The program refuses a value outside its range with a message; the form says the same
// before it sends.
import { h, field, text } from './dom.js';

const NUMBERS = [
  ['blade_offset_in', 'Blade offset (in)', 'Drag knife tip behind its axis; typical 0.010–0.020. 0 = off.', 0, 0.05, false],
  ['overcut_in', 'Overcut (in)', 'Cut past the start of each closed outline so the film separates. 0–0.1.', 0, 0.1, false],
  ['velocity_cm_s', 'Speed (cm/s)', 'Written once as VS. 0 = the cutter’s own; else a whole number 1–100.', 1, 100, true],
  ['force_g', 'Force (g)', 'Written once as FS. 0 = the cutter’s own; else a whole number 1–1000.', 1, 1000, true],
];
const FLAGS = [
  ['weed_box', 'Weed box', 'A box around the nest, cut after the pieces.'],
  ['weed_lines', 'Weed lines', 'Lines across the roll between pieces, cut after the pieces.'],
  ['optimize_order', 'Short knife travel', 'Cut in an order that keeps pen-up travel short; holes before outlines.'],
];

// The number typed (a decimal comma reads as a point), or NaN.
function typedNumber(v) {
  const t = String(v ?? '').trim().replace(',', '.');
  return t === '' ? 0 : Number(t);
}

// Why the value cannot be sent, or ''.
export function controlProblem(key, value) {
  const spec = NUMBERS.find((n) => n[0] === key);
  if (!spec) return '';
  const [, label, , min, max, whole] = spec;
  if (!Number.isFinite(value)) return `${label}: type a number.`;
  if (value === 0) return '';
  if (whole && (!Number.isInteger(value) || value < min || value > max)) return `${label}: 0, or a whole number from ${min} to ${max}.`;
  if (!whole && (value < 0 || value > max)) return `${label}: from 0 to ${max}.`;
  return '';
}

export function createCutterControls() {
  const inputs = {};
  const grid = h('div', { class: 'inline-fields cutter-controls' });
  for (const [key, label, hint] of NUMBERS) {
    inputs[key] = h('input', { type: 'text', inputmode: 'decimal', autocomplete: 'off', name: key, 'data-control': key });
    grid.append(field(label, inputs[key], hint));
  }
  const flags = h('div', { class: 'cutter-flags' });
  for (const [key, label, hint] of FLAGS) {
    inputs[key] = h('input', { type: 'checkbox', name: key, 'data-control': key, id: `cutter-${key}` });
    flags.append(h('div', { class: 'field check' }, inputs[key], h('label', { for: `cutter-${key}`, text: label }), h('span', { class: 'hint', text: hint })));
  }
  const root = h('div', { class: 'cutter-controls-box', 'data-testid': 'cutter-controls' },
    h('h3', { text: 'Cutter controls' }),
    h('p', { class: 'muted', text: 'Written into the cut program only when set. All off: the plain program of every earlier cut.' }),
    grid, flags);

  // Shows the saved settings.
  function draw(settings) {
    const st = settings || {};
    for (const [key] of NUMBERS) inputs[key].value = st[key] ? text(st[key]) : '0';
    for (const [key] of FLAGS) inputs[key].checked = st[key] === true;
  }

  // The values to send, or {problems} when one cannot be sent.
  function read() {
    const values = {};
    const problems = [];
    for (const [key] of NUMBERS) {
      const v = typedNumber(inputs[key].value);
      const p = controlProblem(key, v);
      if (p) problems.push(p);
      values[key] = v;
    }
    for (const [key] of FLAGS) values[key] = inputs[key].checked;
    return { values, problems };
  }

  return { root, draw, read };
}
