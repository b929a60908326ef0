// Labor comparisons beside the labor field: the shop's own earlier jobs like the current one
// (each traced to its stored estimate) and a public area average (traced to the public text it
// was read from), from GET /api/labor/suggest. Nothing here saves anything: "Use" only puts the
// number into the field, and the technician saves it like any other change.
import { apiGet, query } from './api.js';
import { h, clear, money, text, dateTimeText, withBusy } from './dom.js';
import { invoiceLink } from './invoice_link.js';
import { showError } from './ui.js';

// input: the labor field; where(): { shop_location, radius_miles } typed in the form.
export function createLaborSuggest(input, where = () => ({})) {
  const out = h('div', { class: 'labor-suggest-out', 'aria-live': 'polite', 'data-testid': 'labor-suggest-out' });
  const btn = h('button', { type: 'button', class: 'btn btn-small', 'data-testid': 'labor-suggest', text: 'Compare labor prices' });

  function use(amount) {
    input.value = String(amount);
    // The form sees an edit, as if typed: it is saved only with the other changes.
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.focus();
  }

  function useButton(amount, testid) {
    const b = h('button', { type: 'button', class: 'btn btn-small', 'data-testid': testid, text: `Use ${money(amount)}` });
    b.addEventListener('click', () => use(amount));
    return b;
  }

  function draw(r) {
    clear(out);
    out.append(h('p', { class: 'muted', 'data-testid': 'labor-saved' }, `Saved labor: ${money(r.saved_labor)}. Nothing here changes it until you save.`));
    const jobs = Array.isArray(r.similar_jobs) ? r.similar_jobs : [];
    out.append(h('h3', { text: 'Earlier jobs like this one' }));
    if (!jobs.length) {
      out.append(h('p', { class: 'muted', 'data-testid': 'labor-no-jobs', text: 'No earlier job with the same vehicle or a similar piece count, with a labor line.' }));
    } else {
      out.append(h('ul', { class: 'labor-jobs', 'data-testid': 'labor-jobs' }, jobs.map((j, i) => h('li', { 'data-id': text(j.id) },
        h('strong', { text: money(j.labor) }), ' ',
        h('span', { text: `${text(j.vehicle) || 'no vehicle'} · ${Number(j.piece_count) || 0} pieces · ${j.match === 'vehicle' ? 'same vehicle' : 'similar piece count'} · ${dateTimeText(j.created)}` }), ' ',
        h('span', { class: 'muted' }, 'from ', invoiceLink(text(j.id), text(j.id), { 'data-testid': 'labor-job-source' })), ' ',
        useButton(j.labor, `labor-use-job-${i}`)))));
    }
    const a = r.area || {};
    out.append(h('h3', { text: 'Public area average' }));
    const area = h('div', { class: a.ok ? 'info-box' : 'muted', 'data-testid': 'labor-area' });
    area.append(h('p', { 'data-testid': 'labor-area-message', text: text(a.message) }));
    if (a.ok && Number.isFinite(Number(a.suggested))) {
      area.append(h('p', { class: 'hint', 'data-testid': 'labor-area-source', text: `${text(a.label)} ${money(a.suggested)} · source: ${text(a.source)} about ${text(a.place)} (radius ${Number(r.radius_miles)} miles)` }),
        useButton(Number(a.suggested), 'labor-use-area'));
    }
    out.append(area);
  }

  btn.addEventListener('click', () => withBusy(btn, 'Comparing…', async () => {
    try {
      const w = where();
      draw(await apiGet(`/api/labor/suggest${query({ shop_location: w.shop_location, radius_miles: w.radius_miles })}`, { label: 'Comparing labor prices' }));
    } catch (e) {
      showError(out, e, 'Labor comparison');
    }
  }));

  return { root: h('div', { class: 'labor-suggest', 'data-testid': 'labor-suggest-box' }, btn, out) };
}
