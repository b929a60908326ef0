// Shared pieces of the soak runs: a shop folder pair (ROOT copied from resources/, a data folder
// that outlives restarts), the program started and killed on it, a small API client with a time
// limit, a seeded random source, and the checks every store must pass after a run.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { freePort } from '../e2e/lib.mjs';

export { freePort };

// Mulberry32: the same seed gives the same run, so a failing trial can be replayed.
export function randomSource(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)),
    pick: (list) => list[Math.floor(next() * list.length)],
  };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function makeShop(sourceRoot, prefix = 'vellumark-soak-') {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const rootDir = path.join(tmp, 'root');
  const dataDir = path.join(tmp, 'data');
  fs.cpSync(path.join(sourceRoot, 'resources'), rootDir, {
    recursive: true,
    filter: (src) => !src.includes(`${path.sep}output`),
  });
  fs.mkdirSync(dataDir, { recursive: true });
  // No pattern feed and no app feed: the soak measures the shop's own stores.
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ pattern_feed_url: 'http://127.0.0.1:9/none.json', update_url: '' }));
  return { tmp, rootDir, dataDir, remove: () => fs.rmSync(tmp, { recursive: true, force: true }) };
}

// Starts the program on the shop; `ready` resolves once /api/state answers (or rejects when the
// program exits first). `kill9()` ends it at once; `stop()` asks it to end and waits.
export function startProgram({ binary, shop, port, env = {}, logLimit = 200000 }) {
  const child = spawn(binary, [], {
    env: {
      ...process.env,
      VELLUMARK_ROOT: shop.rootDir,
      VELLUMARK_DATA_DIR: shop.dataDir,
      VELLUMARK_PORT: String(port),
      VELLUMARK_HEADLESS: '1',
      ASAN_OPTIONS: process.env.ASAN_OPTIONS || 'detect_leaks=0',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const keep = (b) => {
    output += b.toString();
    if (output.length > logLimit) output = output.slice(-logLimit / 2);
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  let exited = null;
  const exitWaiters = [];
  const ended = (how) => {
    if (exited) return;
    exited = how;
    for (const w of exitWaiters.splice(0)) w(exited);
  };
  child.on('exit', (code, sig) => ended({ code, sig }));
  // A program that cannot be started at all (missing, not executable) ends the trial in words.
  child.on('error', (e) => ended({ code: null, sig: null, error: e.message }));
  const url = `http://127.0.0.1:${port}`;
  const waitExit = () => (exited ? Promise.resolve(exited) : new Promise((r) => exitWaiters.push(r)));
  const ready = (async () => {
    const deadline = Date.now() + 120000;
    for (;;) {
      if (exited) throw new Error(`the program exited during start-up (${JSON.stringify(exited)}):\n${output.slice(-4000)}`);
      try {
        const res = await fetch(`${url}/api/state`, { signal: AbortSignal.timeout(2000) });
        if (res.ok) { await res.arrayBuffer(); return; }
      } catch {
        // not listening yet
      }
      if (Date.now() > deadline) throw new Error(`the program did not answer within 120 s:\n${output.slice(-4000)}`);
      await sleep(50);
    }
  })();
  ready.catch(() => {});
  return {
    url,
    ready,
    pid: child.pid,
    output: () => output,
    exited: () => exited,
    async kill9() {
      if (!exited) child.kill('SIGKILL');
      await waitExit();
    },
    async stop() {
      if (!exited) child.kill('SIGTERM');
      const t = setTimeout(() => { if (!exited) child.kill('SIGKILL'); }, 20000);
      const how = await waitExit();
      clearTimeout(t);
      return how;
    },
  };
}

// One request with a time limit. Never throws: a refused or cut connection is { status: 0 }.
export async function call(url, route, body, { timeoutMs = 30000, raw = false } = {}) {
  const init = body === undefined
    ? { signal: AbortSignal.timeout(timeoutMs) }
    : {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    };
  try {
    const res = await fetch(`${url}${route}`, init);
    if (raw) {
      const bytes = Buffer.from(await res.arrayBuffer());
      return { status: res.status, bytes, type: res.headers.get('content-type') || '' };
    }
    const text = await res.text();
    let json = null;
    try { json = JSON.parse(text); } catch { json = null; }
    return { status: res.status, json, text };
  } catch (e) {
    return { status: 0, error: String(e && e.message ? e.message : e) };
  }
}

const TEMP_FILE = /^\..+\.tmp-[A-Za-z0-9]{6}$/;

export function filesBelow(dir, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) filesBelow(p, out);
    else out.push(p);
  }
  return out;
}

function readJson(file, problems) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (e) {
    problems.push(`${file} does not parse: ${e.message}`);
    return null;
  }
}

// The stores of a data folder after a run: every JSON file parses, no temporary file is left,
// the estimate index lists exactly the record files, and each roll's deduction equals the film
// its stored records used. `startFeet` gives each roll's length at the start (rolls the run
// added start full). Returns the problems found and what the stores hold.
export function checkStores(dataDir, { startFeet = {} } = {}) {
  const problems = [];
  const files = filesBelow(dataDir);
  for (const f of files) {
    if (TEMP_FILE.test(path.basename(f))) problems.push(`temporary file left: ${f}`);
    if (f.endsWith('.json')) readJson(f, problems);
  }
  // A killed kit import leaves its staging folder; the next start removes it.
  const imports = path.join(dataDir, '.kit-imports');
  if (fs.existsSync(imports)) {
    for (const name of fs.readdirSync(imports)) problems.push(`unfinished kit import left: ${path.join(imports, name)}`);
  }
  const estDir = path.join(dataDir, 'estimates');
  const records = new Map();
  if (fs.existsSync(estDir)) {
    for (const name of fs.readdirSync(estDir)) {
      if (!/^EST-.*\.json$/.test(name)) continue;
      const rec = readJson(path.join(estDir, name), problems);
      if (rec) records.set(name.slice(0, -5), rec);
    }
  }
  const indexFile = path.join(estDir, 'index.json');
  if (records.size > 0 || fs.existsSync(indexFile)) {
    const index = fs.existsSync(indexFile) ? readJson(indexFile, problems) : null;
    if (!index) {
      problems.push('the estimate index is missing');
    } else {
      const listed = new Set((index.invoices || []).map((r) => r.id));
      for (const id of records.keys()) if (!listed.has(id)) problems.push(`record ${id} is not in the index`);
      for (const id of listed) if (!records.has(id)) problems.push(`the index lists ${id}, which has no record file`);
      for (const row of index.invoices || []) {
        const rec = records.get(row.id);
        if (rec && (rec.status || '') !== (row.status || '')) problems.push(`index row ${row.id} says ${row.status}, the record ${rec.status}`);
      }
    }
  }
  const rollsFile = path.join(dataDir, 'rolls.json');
  const rolls = fs.existsSync(rollsFile) ? readJson(rollsFile, problems) : null;
  const used = new Map();
  const count = new Map();
  for (const rec of records.values()) {
    if (!rec.roll_id || typeof rec.used_ft !== 'number') continue;
    used.set(rec.roll_id, (used.get(rec.roll_id) || 0) + rec.used_ft);
    count.set(rec.roll_id, (count.get(rec.roll_id) || 0) + 1);
  }
  for (const roll of (rolls && rolls.rolls) || []) {
    const start = startFeet[roll.id] ?? roll.length_ft;
    const deducted = start - roll.remaining_ft;
    const recorded = used.get(roll.id) || 0;
    // Each deduction rounds the remaining length to 0.001 ft.
    const slack = 0.0006 * ((count.get(roll.id) || 0) + 1);
    if (Math.abs(deducted - recorded) > slack) {
      problems.push(`roll ${roll.id}: ${deducted.toFixed(3)} ft taken off, records account for ${recorded.toFixed(3)} ft`);
    }
  }
  return { problems, dataDir, records, usedByRoll: used, rolls: (rolls && rolls.rolls) || [], read: (name) => {
    const f = path.join(dataDir, name);
    return fs.existsSync(f) ? readJson(f, problems) : null;
  } };
}

// The cutter queue of the private scheduler, when the run has one (scripts/peers/cups).
export function cupsQueue() {
  return process.env.CUPS_SERVER && process.env.VM_CUPS_DEVICES ? 'USB_Plotter' : '';
}

// Chooses the cutter queue for the shop before its first start.
export function useQueue(shop, queue) {
  fs.writeFileSync(path.join(shop.dataDir, 'plotter.json'),
    JSON.stringify({ queue, language: 'hpgl', units_per_inch: 1016, origin: '' }, null, 2));
}

// Each roll's length before the run's first cut, from a start and clean stop of the program: the
// sample records of a first start name a roll they never took film from.
export async function baselineFeet({ binary, shop }) {
  const program = startProgram({ binary, shop, port: await freePort() });
  await program.ready;
  await program.stop();
  const stores = checkStores(shop.dataDir);
  const startFeet = {};
  for (const roll of stores.rolls) startFeet[roll.id] = roll.remaining_ft + (stores.usedByRoll.get(roll.id) || 0);
  return startFeet;
}
