// The one place that talks to the back end. Every reply is JSON with `ok`.
export async function apiGet(path) {
  const res = await fetch(path, { headers: { Accept: 'application/json' } });
  return readReply(res);
}

export async function apiPost(path, body = {}) {
  const res = await fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  return readReply(res);
}

async function readReply(res) {
  let data;
  try {
    data = await res.json();
  } catch (e) {
    throw new Error(`The shop program answered ${res.status} without data.`);
  }
  if (data && data.ok === false) {
    const err = new Error(data.error || `Request failed (${res.status}).`);
    err.reply = data;
    throw err;
  }
  return data;
}
