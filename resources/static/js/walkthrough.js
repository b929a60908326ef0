// A short guided tour of the shop floor screens (Help → Vellumark Walkthrough).
import { h } from './dom.js';

const STEPS = [
  ['cut', '#plotter-pill', 'The plotter pill: green when the cutter is plugged in and its queue is ready, yellow while it connects, red when it is not reachable. Hover it for the detail.'],
  ['cut', '#roll-chip', 'The active roll: its film, width and feet left. Jobs nest on its width and cuts take film from it.'],
  ['cut', '[data-testid="kit-search"]', 'Find the vehicle by year, make or model, then pick its kit.'],
  ['cut', '[data-testid="piece-list"]', 'Tick the pieces to cut. Each shows its scale status; a warning badge means the pattern has not been measured yet.'],
  ['cut', '[data-testid="nest-vehicle"]', 'The nest, to scale: the roll with its factory edges, each piece with its sill marked, and the film used.'],
  ['cut', '[data-testid="cut-vehicle"]', 'Cut sends the job to the cutter, takes the film off the roll and writes the invoice.'],
  ['rolls', '[data-testid="roll-list"]', 'Rolls: switch the active roll, weigh a roll to update its feet left, or add a new one.'],
  ['admin', '[data-testid="diagnose"]', 'Admin: pick the cutter queue and run a diagnosis when the cutter does not respond.'],
];

let active = null;

export function startWalkthrough(switchTab) {
  if (active) active.remove();
  let i = 0;
  const text = h('p', { class: 'walk-text' });
  const count = h('span', { class: 'muted' });
  const back = h('button', { type: 'button', class: 'btn', text: 'Back' });
  const next = h('button', { type: 'button', class: 'btn btn-primary', text: 'Next' });
  const close = h('button', { type: 'button', class: 'btn', text: 'Close' });
  const box = h('div', { class: 'walk', role: 'dialog', 'aria-label': 'Vellumark walkthrough' },
    h('strong', { text: 'Vellumark walkthrough' }), text, h('div', { class: 'actions' }, count, back, next, close));
  let lit = null;
  function show() {
    const [tab, sel, words] = STEPS[i];
    switchTab(tab);
    if (lit) lit.classList.remove('walk-lit');
    lit = document.querySelector(sel);
    if (lit) {
      lit.classList.add('walk-lit');
      lit.scrollIntoView({ block: 'nearest' });
    }
    text.textContent = words;
    count.textContent = `${i + 1} / ${STEPS.length}`;
    back.disabled = i === 0;
    next.textContent = i === STEPS.length - 1 ? 'Done' : 'Next';
    next.focus();
  }
  function end() {
    if (lit) lit.classList.remove('walk-lit');
    box.remove();
    active = null;
  }
  back.addEventListener('click', () => { i = Math.max(0, i - 1); show(); });
  next.addEventListener('click', () => { if (i === STEPS.length - 1) end(); else { i += 1; show(); } });
  close.addEventListener('click', end);
  box.addEventListener('keydown', (e) => { if (e.key === 'Escape') end(); });
  document.body.append(box);
  active = box;
  show();
}
