// Quote screen: prices the current job with the price book's packages in a film technology,
// with or without install labor and with the customer's standing discount, then turns it into a
// draft estimate (the open draft is re-priced, keeping the lines the shop marked as its own);
// and a quick invoice from one package.
import { apiGet, apiPost } from '../api.js';
import { h, clear, field, money, text, withBusy } from '../dom.js';
import { shop, on, emit, activeRoll } from '../store.js';
import { showError, showToast } from '../ui.js';
import { invoiceLink } from '../invoice_link.js';
import { pricingTechnologies } from '../pricing_words.js';

function techSelect(testid) {
  return h('select', { name: 'technology', 'data-testid': testid });
}

function fillTechs(select, wanted) {
  const keep = select.value || wanted;
  clear(select);
  select.append(h('option', { value: '', text: 'Pick a film technology' }));
  for (const t of pricingTechnologies()) select.append(h('option', { value: t.id, text: t.name }));
  const ids = [...select.options].map((o) => o.value);
  select.value = ids.includes(keep) ? keep : (ids.includes(wanted) ? wanted : '');
}

function rollTechnology() {
  const r = activeRoll();
  return r ? String(r.technology || '').trim().toLowerCase() : '';
}

function linesTable(lines, testid) {
  return h('table', { class: 'table lines', 'data-testid': testid },
    h('thead', {}, h('tr', {}, h('th', { text: 'Line' }), h('th', { class: 'num', text: 'Amount' }))),
    h('tbody', {}, lines.map((l) => h('tr', {},
      h('td', { text: text(l.desc) }),
      h('td', { class: 'num', text: money(l.amount) })))));
}

// The written record: its lines, total and the ways to open it.
function recordBox(est, heading) {
  const lines = Array.isArray(est.line_items) ? est.line_items : [];
  return h('div', { class: 'quote-result', 'data-testid': 'quote-record' },
    h('h3', { text: `${heading} ${est.id}` }),
    linesTable(lines, 'record-lines'),
    h('dl', { class: 'cost-grid totals' }, h('dt', { text: 'Total' }), h('dd', { class: 'total', 'data-testid': 'record-total', text: money(est.total) })),
    h('div', { class: 'actions' },
      invoiceLink(est.id, 'Open estimate', { class: 'btn', 'data-testid': 'quote-open-record' }),
      h('a', { href: '/api/estimate/latest', target: '_blank', rel: 'noopener', class: 'btn', text: 'Estimate document' })));
}

function openDraftWords() {
  const est = shop.state.last_estimate;
  if (est && typeof est === 'object' && String(est.status || '').trim().toLowerCase() === 'draft' && est.id) {
    return `Updates the open draft ${est.id}${est.customer ? ` (${est.customer})` : ''}: its pricing lines are replaced, lines marked as the shop’s own stay.`;
  }
  return 'Writes a new draft estimate.';
}

function jobQuoteCard() {
  const tech = techSelect('quote-technology');
  const labor = h('input', { type: 'checkbox', name: 'include_labor', 'data-testid': 'quote-labor' });
  const job = h('p', { 'data-testid': 'quote-job' });
  const lines = h('div', { 'data-testid': 'quote-lines' });
  const msg = h('div', { 'aria-live': 'polite' });
  const draftNote = h('p', { class: 'hint' });
  const make = h('button', { type: 'button', class: 'btn btn-primary btn-big', 'data-testid': 'make-estimate', text: 'Make it an estimate' });
  const result = h('div', { 'aria-live': 'polite' });
  const root = h('div', { class: 'card' },
    h('h2', { text: 'Quote this job' }), job,
    h('div', { class: 'inline-fields' }, field('Film technology', tech),
      h('div', { class: 'field check' }, labor, h('label', { for: 'quote-labor-box', text: 'Include install labor' }))),
    lines, msg, h('div', { class: 'actions' }, make), draftNote, result);
  labor.id = 'quote-labor-box';
  let request = 0;
  let laborSet = false;

  function selected() {
    return Array.isArray(shop.state.selected) ? shop.state.selected : [];
  }

  async function refresh() {
    fillTechs(tech, rollTechnology());
    if (!laborSet) labor.checked = !!(shop.state.settings && shop.state.settings.last_pricing_include_labor === true);
    draftNote.textContent = openDraftWords();
    const st = shop.state;
    const pieces = selected();
    job.textContent = pieces.length
      ? `${text(st.vehicle) || 'Current job'}: ${pieces.length} piece${pieces.length === 1 ? '' : 's'} selected (${pieces.join(', ')}).`
      : 'No pieces selected. Pick a kit and tick its pieces on the Cut screen.';
    clear(lines);
    clear(msg);
    // What was written before no longer answers the changed job or prices.
    clear(result);
    make.disabled = !pieces.length;
    if (!pieces.length) return;
    const mine = ++request;
    try {
      const r = await apiPost('/api/pricing/match', { selected: pieces, technology: tech.value, include_labor: labor.checked }, { quiet: true });
      if (mine !== request) return;
      const rows = (r.matches || []).map((m) => ({ desc: `${text(m.line_desc)} (${(m.pieces || []).join(' + ')})`, amount: m.amount }));
      if (Number(r.labor)) rows.push({ desc: 'Install labor', amount: r.labor });
      if (r.discount) rows.push(r.discount);
      clear(lines);
      if (!rows.length) {
        lines.append(h('p', { class: 'warn-line', text: 'No package of the price book matches these pieces. Add one in Pricing, or use a quick invoice below.' }));
        return;
      }
      lines.append(linesTable(rows, 'quote-preview'),
        h('dl', { class: 'cost-grid totals' }, h('dt', { text: 'Quote total' }), h('dd', { class: 'total', 'data-testid': 'quote-total', text: money(r.total) })));
      if ((r.unpriced || []).length) lines.append(h('p', { class: 'muted', text: `Not priced by any package: ${r.unpriced.join(', ')}.` }));
    } catch (e) {
      if (mine === request) showError(msg, e, 'Could not price the job');
    }
  }

  tech.addEventListener('change', refresh);
  labor.addEventListener('change', () => { laborSet = true; refresh(); });
  on('estimate', () => { draftNote.textContent = openDraftWords(); });
  make.addEventListener('click', () => withBusy(make, 'Writing the estimate…', async () => {
    clear(msg);
    clear(result);
    if (!tech.value) {
      showError(msg, 'Pick a film technology first: the packages have one price per film.');
      tech.focus();
      return;
    }
    try {
      const r = await apiPost('/api/pricing/sync-estimate', { technology: tech.value, include_labor: labor.checked, selected: selected() }, { label: 'Pricing the estimate' });
      shop.state.last_estimate = r.estimate;
      emit('estimate');
      if (r.cleared) showToast(true, 'Estimate', text(r.message));
      result.append(recordBox(r.estimate, 'Estimate'));
      draftNote.textContent = openDraftWords();
    } catch (e) {
      showError(msg, e, 'Not written');
    }
  }));
  return { root, refresh };
}

function quickInvoiceCard() {
  const pkg = h('select', { name: 'package_id', 'data-testid': 'quick-package' });
  const tech = techSelect('quick-technology');
  const labor = h('input', { type: 'checkbox', name: 'include_labor', id: 'quick-labor-box' });
  const price = h('p', { 'data-testid': 'quick-price', 'aria-live': 'polite' });
  const msg = h('div', { 'aria-live': 'polite' });
  const make = h('button', { type: 'button', class: 'btn', 'data-testid': 'make-quick-invoice', text: 'Make a quick invoice' });
  const result = h('div', { 'aria-live': 'polite' });
  const root = h('div', { class: 'card' },
    h('h2', { text: 'Quick invoice from one package' }),
    h('p', { class: 'hint', text: 'A new draft estimate with one package line; no film is taken off any roll.' }),
    h('div', { class: 'inline-fields' }, field('Package', pkg), field('Film technology', tech),
      h('div', { class: 'field check' }, labor, h('label', { for: 'quick-labor-box', text: 'Include install labor' }))),
    price, msg, h('div', { class: 'actions' }, make), result);
  let request = 0;

  function fillPackages() {
    const keep = pkg.value;
    clear(pkg);
    pkg.append(h('option', { value: '', text: 'Pick a package' }));
    for (const p of Array.isArray(shop.state.packages) ? shop.state.packages : []) {
      if (p && p.id) pkg.append(h('option', { value: String(p.id), text: text(p.name) || String(p.id) }));
    }
    if ([...pkg.options].some((o) => o.value === keep)) pkg.value = keep;
  }

  async function refresh() {
    fillPackages();
    fillTechs(tech, rollTechnology());
    price.textContent = '';
    if (!pkg.value || !tech.value) return;
    const mine = ++request;
    try {
      const q = await apiPost('/api/pricing/quote', { package_id: pkg.value, technology: tech.value, include_labor: labor.checked }, { quiet: true });
      if (mine !== request) return;
      price.textContent = `${text(q.line_desc)}: ${money(q.package_charge)}${q.include_labor ? ` + labor ${money(q.labor)}` : ''} = ${money(q.total_charge)}`;
    } catch (e) {
      if (mine === request) showError(msg, e, 'Could not price the package');
    }
  }

  for (const el of [pkg, tech, labor]) el.addEventListener('change', refresh);
  make.addEventListener('click', () => withBusy(make, 'Writing…', async () => {
    clear(msg);
    clear(result);
    try {
      const r = await apiPost('/api/pricing/invoice', { package_id: pkg.value, technology: tech.value, include_labor: labor.checked }, { label: 'Writing the quick invoice' });
      shop.state.last_estimate = r.estimate;
      emit('estimate');
      result.append(recordBox(r.estimate, 'Draft'));
    } catch (e) {
      showError(msg, e, 'Not written');
    }
  }));
  return { root, refresh };
}

export function createQuoteScreen() {
  const jobCard = jobQuoteCard();
  const quick = quickInvoiceCard();
  const root = h('div', { class: 'stack', 'data-testid': 'quote' }, jobCard.root, quick.root);
  let visible = false;
  const refresh = () => {
    if (!visible || root.closest('[hidden]')) return;
    jobCard.refresh();
    quick.refresh();
  };
  on('job', refresh);
  on('rolls', refresh);
  on('pricing', refresh);
  return {
    root,
    onShow: async () => {
      visible = true;
      quick.refresh();
      // Pricing the job completes the built-in packages; the quick invoice then lists them all.
      await jobCard.refresh();
      try {
        const r = await apiGet('/api/pricing', { quiet: true });
        shop.state.packages = r.packages;
        shop.state.price_book = r.price_book;
        quick.refresh();
      } catch (e) {
        // The list from the first draw stays.
      }
    },
  };
}
