// Pattern requests on the cutting screen: when no kit matches the vehicle searched for, the shop
// asks the maker for the pattern. The request is kept here first and sent to the maker's cloud;
// one that could not be sent waits in the queue and goes out by itself when the cloud answers.
import { apiGet, apiPost } from './api.js';
import { h, clear, field, text, dateTimeText } from './dom.js';
import { shop } from './store.js';
import { showError, showInfo } from './ui.js';

const CLOSED = ['done', 'closed', 'complete', 'resolved', 'completed'];

function isClosed(r) {
  return CLOSED.includes(text(r && r.status).trim().toLowerCase());
}

// "2021 ford f-150 crew" → year, make, model.
function guessVehicle(q) {
  const m = /^\s*(\d{4})\s+(\S+)\s*(.*)$/.exec(q || '');
  return m ? { year: m[1], make: m[2], model: m[3].trim() } : { year: '', make: '', model: (q || '').trim() };
}

function uploadWords(r) {
  if (isClosed(r)) return ['Closed', 'muted'];
  if (r.cloud && r.cloud.ok === true) return ['Sent', 'ok'];
  if (r.cloud && r.cloud.ok === false) return ['Queued, retrying', 'warn'];
  return ['Queued', 'warn'];
}

export function createPatternRequestCard() {
  const year = h('input', { type: 'text', inputmode: 'numeric', maxlength: '4', autocomplete: 'off', 'data-testid': 'pr-year' });
  const make = h('input', { type: 'text', autocomplete: 'off', 'data-testid': 'pr-make' });
  const model = h('input', { type: 'text', autocomplete: 'off', 'data-testid': 'pr-model' });
  const notes = h('textarea', { rows: '2', placeholder: 'Windows or panels needed, body style…', 'data-testid': 'pr-notes' });
  const send = h('button', { type: 'submit', class: 'btn btn-primary', 'data-testid': 'pr-send', text: 'Request this pattern' });
  const msg = h('div', { 'aria-live': 'polite', 'data-testid': 'pr-msg' });
  const form = h('form', { class: 'stack pattern-request-form', hidden: true, 'data-testid': 'pattern-request-form' },
    h('p', { class: 'hint', text: 'No kit matches this vehicle. Ask for its pattern: the request is kept here and sent to the pattern team.' }),
    h('div', { class: 'inline-fields' }, field('Year', year), field('Make', make), field('Model', model)),
    field('Notes', notes), send);
  const queue = h('ul', { class: 'pattern-request-list', 'data-testid': 'pattern-request-list' });
  const root = h('div', { class: 'card', 'data-testid': 'pattern-requests' },
    h('h2', { text: 'Pattern requests' }), form, msg, queue);
  let lastQuery = null;

  function requests() {
    return Array.isArray(shop.state.pattern_requests) ? shop.state.pattern_requests : [];
  }

  function drawQueue() {
    clear(queue);
    const list = requests();
    root.hidden = form.hidden && !list.length;
    for (const r of list) {
      const [words, tone] = uploadWords(r);
      const close = isClosed(r)
        ? null
        : h('button', { type: 'button', class: 'btn btn-small', 'data-close-request': text(r.id), text: 'Close' });
      if (close) {
        close.addEventListener('click', async () => {
          try {
            const reply = await apiPost('/api/pattern-request', { id: r.id, close: true }, { label: 'Closing the request' });
            shop.state.pattern_requests = reply.requests;
            drawQueue();
          } catch (e) {
            showError(msg, e, 'Could not close the request');
          }
        });
      }
      const why = r.cloud && r.cloud.ok === false && !isClosed(r) ? text(r.cloud.error) : '';
      queue.append(h('li', { class: 'pattern-request-row', 'data-request-id': text(r.id) },
        h('strong', { text: text(r.vehicle) }),
        h('span', { class: `badge badge-${tone}`, 'data-testid': 'pr-state', text: words }),
        h('span', { class: 'muted small', text: ` ${dateTimeText(r.created)}` }),
        why ? h('span', { class: 'muted small pr-why', title: why, text: ' · the cloud did not answer yet' }) : null,
        close));
    }
  }

  // Called by the kit list with the search text and how many kits it shows.
  function update(query, shownCount) {
    const q = (query || '').trim();
    form.hidden = !q || shownCount > 0;
    if (!form.hidden && q !== lastQuery) {
      const g = guessVehicle(q);
      year.value = g.year;
      make.value = g.make;
      model.value = g.model;
    }
    lastQuery = q;
    drawQueue();
  }

  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    clear(msg);
    send.disabled = true;
    try {
      const settings = shop.state.settings || {};
      const r = await apiPost('/api/pattern-request', {
        year: year.value, make: make.value, model: model.value, notes: notes.value,
        shop: text(settings.shop_name || settings.business_name),
      }, { label: 'Sending the pattern request' });
      shop.state.pattern_requests = r.requests;
      notes.value = '';
      showInfo(msg, r.cloud_ok
        ? `Sent: the pattern team has the request for ${text(r.request.vehicle)}.`
        : `Saved here: the request for ${text(r.request.vehicle)} goes out by itself when the cloud answers.`);
      drawQueue();
    } catch (e) {
      showError(msg, e, 'Could not file the request');
    } finally {
      send.disabled = false;
    }
  });

  async function refresh() {
    try {
      const r = await apiGet('/api/pattern-request', { quiet: true });
      shop.state.pattern_requests = r.requests;
    } catch (e) {
      // The queue shown stays the one of the last state.
    }
    drawQueue();
  }

  return { root, update, refresh };
}
