// Small DOM helpers. Text from the server only ever goes in through textContent or attribute
// values (never innerHTML), so a name like <b>DOOR</b> shows as typed.

export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  setAttrs(el, attrs);
  append(el, children);
  return el;
}

const SVG_NS = 'http://www.w3.org/2000/svg';

export function s(tag, attrs, ...children) {
  const el = document.createElementNS(SVG_NS, tag);
  setAttrs(el, attrs);
  append(el, children);
  return el;
}

function setAttrs(el, attrs) {
  if (!attrs) return;
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') el.setAttribute('class', v);
    else if (k === 'text') el.textContent = String(v);
    else if (k === 'dataset') Object.assign(el.dataset, v);
    else if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2), v);
    else if (k === 'value' && 'value' in el) el.value = v;
    else if (k === 'checked' && 'checked' in el) el.checked = !!v;
    else if (v === true) el.setAttribute(k, '');
    else el.setAttribute(k, String(v));
  }
}

function append(el, children) {
  for (const c of children.flat(Infinity)) {
    if (c === null || c === undefined || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
}

export function clear(el) {
  while (el.firstChild) el.removeChild(el.firstChild);
  return el;
}

export function replace(el, ...children) {
  clear(el);
  append(el, children);
  return el;
}

// Rebuilds a list without losing the keyboard focus: when the focused control sits inside
// `container` and carries `attr`, the control with the same value is focused after `rebuild`.
// A technician ticking pieces with Space keeps their place in the list.
export function keepFocus(container, attr, rebuild) {
  const a = document.activeElement;
  const key = a && a !== container && container.contains(a) && a.hasAttribute(attr) ? a.getAttribute(attr) : null;
  rebuild();
  if (key === null) return;
  for (const el of container.querySelectorAll(`[${attr}]`)) {
    if (el.getAttribute(attr) === key && !el.disabled) {
      el.focus();
      return;
    }
  }
}

let uid = 0;
export function nextId(prefix) {
  uid += 1;
  return `${prefix}-${uid}`;
}

// A labelled form field: <label for=...>text</label><input id=...>.
export function field(labelText, input, hint) {
  if (!input.id) input.id = nextId('f');
  return h('div', { class: 'field' },
    h('label', { for: input.id, text: labelText }),
    input,
    hint ? h('span', { class: 'hint', text: hint }) : null);
}

export function num(v, digits = 2) {
  const n = Number(v);
  if (v === null || v === undefined || v === '' || !Number.isFinite(n)) return '—';
  return n.toLocaleString('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits });
}

// Short form of a number: 40, 40.5, 0.125 (no trailing zeros).
export function short(v, maxDigits = 3) {
  const n = Number(v);
  if (v === null || v === undefined || v === '' || !Number.isFinite(n)) return '—';
  return String(Number(n.toFixed(maxDigits)));
}

export function money(v) {
  const n = Number(v);
  if (v === null || v === undefined || v === '' || !Number.isFinite(n)) return '—';
  const sign = n < 0 ? '−' : '';
  return `${sign}$${Math.abs(n).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;
}

// Reads an <input>'s value as a number, or undefined when it is blank.
export function inputNumber(input) {
  const t = String(input.value ?? '').trim();
  if (t === '') return undefined;
  const n = Number(t);
  return Number.isFinite(n) ? n : t;
}

// Reads a number typed by a person: blanks around it are ignored and one decimal comma counts
// as a decimal point ("1,5" is 1.5). A comma before exactly three digits after one to three
// digits ("1,500") could be a thousands separator as well, so it is refused rather than guessed
// ("0,500" is not: it reads 0.5); so is anything that is not a plain decimal number ("abc",
// "1e3", "1.2.3").
// Gives { value } or { error } with a sentence for the technician; `what` names the field and
// `example` shows a number that would do.
export function readDecimal(raw, what = 'The value', example = '0.5') {
  const t = String(raw ?? '').trim();
  if (t === '') return { error: `${what} is empty. Type a number.` };
  if (!/^[+-]?(\d+([.,]\d*)?|[.,]\d+)$/.test(t)) return { error: `${what} must be a number, such as ${example} (“${t}” is not).` };
  if (/^[+-]?[1-9]\d{0,2},\d{3}$/.test(t)) {
    const [a, b] = t.split(',');
    return { error: `${what} “${t}” is unclear: type ${a}${b} or ${a}.${b}.` };
  }
  const n = Number(t.replace(',', '.'));
  if (!Number.isFinite(n)) return { error: `${what} must be a number (“${t}” is not).` };
  return { value: n };
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// The wall-clock parts of a stored time stamp (2025-03-01T09:05:09-05:00), as the shop wrote it:
// the record's own local time, never shifted to the browser's zone.
function stampParts(v) {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2}))?/.exec(String(v ?? '').trim());
  if (!m) return null;
  const month = Number(m[2]);
  const day = Number(m[3]);
  if (month < 1 || month > 12 || day < 1 || day > 31) return null;
  return { year: m[1], month, day, hour: m[4] === undefined ? null : Number(m[4]), minute: m[5] };
}

// "Mar 1, 2025" from a stored date or time stamp; the text itself when it is not one.
export function dateText(v) {
  const p = stampParts(v);
  if (!p) return text(v);
  return `${MONTHS[p.month - 1]} ${p.day}, ${p.year}`;
}

// "9:05 AM" from a stored time stamp; "" when it holds no time.
export function timeText(v) {
  const p = stampParts(v);
  if (!p || p.hour === null) return '';
  const h12 = p.hour % 12 === 0 ? 12 : p.hour % 12;
  return `${h12}:${p.minute} ${p.hour < 12 ? 'AM' : 'PM'}`;
}

// "Mar 1, 2025, 9:05 AM" from a stored time stamp.
export function dateTimeText(v) {
  const t = timeText(v);
  return t ? `${dateText(v)}, ${t}` : dateText(v);
}

export function text(v) {
  return v === null || v === undefined ? '' : String(v);
}

// Runs fn while a button shows that its request is under way; the button cannot be pressed
// twice (a second cut would deduct film twice).
export async function withBusy(button, busyLabel, fn) {
  const old = button ? button.textContent : '';
  if (button) {
    button.disabled = true;
    button.setAttribute('aria-busy', 'true');
    if (busyLabel) button.textContent = busyLabel;
  }
  try {
    return await fn();
  } finally {
    if (button) {
      button.disabled = false;
      button.removeAttribute('aria-busy');
      button.textContent = old;
    }
  }
}

export function filmName(roll) {
  if (!roll) return 'No roll';
  const parts = [text(roll.brand).trim(), text(roll.line).trim()].filter(Boolean);
  if (roll.vlt_pct !== null && roll.vlt_pct !== undefined && roll.vlt_pct !== '') {
    const n = Number(roll.vlt_pct);
    parts.push(Number.isFinite(n) ? `${Math.trunc(n)}%` : `${roll.vlt_pct}%`);
  }
  return parts.length ? parts.join(' ') : 'Window Tint';
}
