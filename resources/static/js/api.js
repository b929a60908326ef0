// The one place that talks to the back end. Every reply is JSON with `ok`; a failure carries
// `error`, a sentence meant for the technician. Requests that are not marked quiet count as
// "work in progress" and drive the progress bar in the header (see onBusyChange).

let busyCount = 0;
const busyListeners = new Set();

export function onBusyChange(fn) {
  busyListeners.add(fn);
  return () => busyListeners.delete(fn);
}

function setBusy(delta, label) {
  busyCount = Math.max(0, busyCount + delta);
  for (const fn of busyListeners) fn(busyCount, label);
}

export function isBusy() {
  return busyCount > 0;
}

export class ApiError extends Error {
  constructor(message, { status = 0, reply = null, path = '' } = {}) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.reply = reply;
    this.path = path;
  }
}

// Words a technician understands for failures that carry no message of their own.
function plainWords(status, path) {
  if (status === 0) return 'The shop program did not answer. Check that Vellumark is still running, then try again.';
  if (status === 404) return `This part of the shop program is not available (${path}).`;
  if (status === 501) return 'The shop program does not support this request.';
  if (status >= 500) return `The shop program hit an internal problem (${status}). Try again; if it keeps happening, restart Vellumark.`;
  return `The request was refused (${status}).`;
}

async function request(method, path, body, opts) {
  const quiet = !!(opts && opts.quiet);
  const label = (opts && opts.label) || '';
  if (!quiet) setBusy(1, label);
  try {
    let res;
    try {
      res = await fetch(path, {
        method,
        headers: method === 'POST'
          ? { 'Content-Type': 'application/json', Accept: 'application/json' }
          : { Accept: 'application/json' },
        body: method === 'POST' ? JSON.stringify(body ?? {}) : undefined,
        cache: 'no-store',
      });
    } catch (e) {
      throw new ApiError(plainWords(0, path), { status: 0, path });
    }
    let data = null;
    const text = await res.text();
    if (text) {
      try { data = JSON.parse(text); } catch (e) { data = null; }
    }
    if (!data || typeof data !== 'object') {
      throw new ApiError(plainWords(res.status, path), { status: res.status, path });
    }
    if (data.ok === false && !(opts && opts.acceptNotOk)) {
      throw new ApiError(data.error || plainWords(res.status, path), { status: res.status, reply: data, path });
    }
    if (!res.ok && data.ok !== true && !(opts && opts.acceptNotOk)) {
      throw new ApiError(data.error || plainWords(res.status, path), { status: res.status, reply: data, path });
    }
    return data;
  } finally {
    if (!quiet) setBusy(-1, label);
  }
}

export function apiGet(path, opts) {
  return request('GET', path, undefined, opts);
}

// opts.acceptNotOk: hand a reply with `ok` false back instead of failing (the window shell
// answers `ok` false with its reason). A refusal still carries its status in ApiError.status.
export function apiPost(path, body = {}, opts) {
  return request('POST', path, body, opts);
}

export function query(params) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) {
    if (v !== undefined && v !== null && v !== '') q.set(k, String(v));
  }
  const s = q.toString();
  return s ? `?${s}` : '';
}
