// Shared helpers of the browser tests: a private Vellumark server (own port, own data folder,
// own ROOT copied from resources/ with a fixture kit catalog), and Chromium through Playwright.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

export function loadPlaywright(sourceRoot) {
  // playwright-core lives in tests/node_modules (scripts/install-deps installs it).
  const req = createRequire(path.join(sourceRoot, 'tests', 'package.json'));
  return req('playwright-core');
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// A window pattern piece: a flat sill along the bottom (many points so the nest finds it),
// a slanted front edge and a rounded top, `w` by `h` in the given unit.
function pieceSvg(wIn, hIn, unit) {
  // Without a unit a user unit is 1/96 in, so the drawing is made 96 times larger.
  const k = unit === '' ? 96 : 1;
  const w = wIn * k;
  const h = hIn * k;
  const pts = [];
  const steps = 12;
  for (let i = 0; i <= steps; i += 1) pts.push([(w * i) / steps, h]);
  pts.push([w, h * 0.3]);
  for (let i = 1; i < steps; i += 1) {
    const t = i / steps;
    pts.push([w - (w * 0.8) * t, h * 0.3 * (1 - t) * (1 - t)]);
  }
  pts.push([w * 0.2, 0]);
  pts.push([0, h * 0.6]);
  const d = `M ${pts.map((p) => `${p[0].toFixed(3)} ${p[1].toFixed(3)}`).join(' L ')} Z`;
  const size = unit === '' ? `width="${w}" height="${h}"` : `width="${w}${unit}" height="${h}${unit}"`;
  return `<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" ${size} viewBox="0 0 ${w} ${h}">\n  <path d="${d}" fill="none" stroke="#000"/>\n</svg>\n`;
}

// The fixture catalog: one small truck kit (front rollups in inches, a door without units that
// needs calibration, a tall back glass that overflows a 40 in roll), a 20-piece kit, and a car
// whose front rollups have no units (they need calibration, yet cut without a scale warning).
export function writeFixtureCatalog(rootDir) {
  const kits = [];
  const truck = { id: 'e2e-ford-f150-2021', label: '2021 Ford F-150', year: '2021', make: 'Ford', model: 'F-150', shop_local: false, pieces: [] };
  const truckPieces = [
    ['LEFT FRONT ROLLUP', 30, 20, 'in'],
    ['RIGHT FRONT ROLLUP', 30, 20, 'in'],
    ['REAR DOOR <b>L</b>', 24, 18, ''],
    ['BACK GLASS', 60, 45, 'in'],
  ];
  const many = { id: 'e2e-sprinter-20', label: '2024 Mercedes Sprinter (20 pieces)', year: '2024', make: 'Mercedes', model: 'Sprinter', shop_local: false, pieces: [] };
  const manyPieces = [];
  for (let i = 1; i <= 20; i += 1) manyPieces.push([`PANEL ${String(i).padStart(2, '0')}`, 8 + (i % 5) * 3, 6 + (i % 4) * 2.5, 'in']);
  const civic = { id: 'e2e-honda-civic-2019', label: '2019 Honda Civic', year: '2019', make: 'Honda', model: 'Civic', shop_local: false, pieces: [] };
  const civicPieces = [['LEFT FRONT ROLLUP', 28, 18, ''], ['RIGHT FRONT ROLLUP', 28, 18, '']];
  for (const [kit, pieces] of [[truck, truckPieces], [many, manyPieces], [civic, civicPieces]]) {
    const dir = path.join(rootDir, 'kits', kit.id);
    fs.mkdirSync(dir, { recursive: true });
    pieces.forEach(([name, w, h, unit], i) => {
      const file = `piece-${i + 1}.svg`;
      fs.writeFileSync(path.join(dir, file), pieceSvg(w, h, unit));
      kit.pieces.push({ name, svg: `kits/${kit.id}/${file}` });
    });
    kits.push(kit);
  }
  fs.writeFileSync(path.join(rootDir, 'catalog.json'), `${JSON.stringify({ version: '2024.05.01', pattern_pipeline: 'legacy-local-v1', kits }, null, 2)}\n`);
  return { truck, many, civic };
}

// A second roll in the film catalog's terms is added through the UI; the fixture film catalog
// gives the add-roll form something to pick from when resources/ has none.
function ensureFilmCatalog(rootDir) {
  const file = path.join(rootDir, 'film_catalog.json');
  if (fs.existsSync(file)) return;
  const cat = {
    version: '2024.05.01',
    sizes: [
      { id: '40x100', width_in: 40, length_ft: 100, label: '40" x 100 ft' },
      { id: '60x100', width_in: 60, length_ft: 100, label: '60" x 100 ft' },
      { id: '20x100', width_in: 20, length_ft: 100, label: '20" x 100 ft' },
    ],
    common_sizes: ['40x100', '60x100'],
    brands: [
      { name: 'Geoshield', lines: [{ name: 'Apex Ultra', kind: 'tint', vlts: [5, 20, 35], sizes: ['40x100', '60x100'], list_prices: { '5/40x100': 692 } }] },
      { name: 'ClearGuard', lines: [{ name: 'Shield PPF', kind: 'ppf', vlts: [], sizes: ['60x100'] }] },
    ],
  };
  fs.writeFileSync(file, `${JSON.stringify(cat, null, 2)}\n`);
}

// `seedEstimates`: extra records put beside the demo seed's, copied into the new data folder at
// the first start like them (records in older forms, for instance). `prepare({ rootDir,
// dataDir })` runs after the folders are made and before the program starts. `settings`: keys
// laid over settings.json before the start; the pattern feed and the cloud project point at this server (no feed:
// nothing leaves the machine) unless the test names one. `whatsNewSeen`: this version's notes
// already dismissed, so their dialog stays shut (a test of the dialog passes false). `env`: more
// environment variables for the program, or a function of { rootDir, dataDir, tmp } giving them.
export async function startServer({ binary, sourceRoot, log = false, seedEstimates = [], prepare = null, settings = {}, whatsNewSeen = true, env: extraEnv = {} }) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumark-e2e-'));
  const rootDir = path.join(tmp, 'root');
  const dataDir = path.join(tmp, 'data');
  fs.cpSync(path.join(sourceRoot, 'resources'), rootDir, { recursive: true, filter: (src) => !src.includes(`${path.sep}output`) });
  fs.mkdirSync(dataDir, { recursive: true });
  const fixtures = writeFixtureCatalog(rootDir);
  for (const rec of seedEstimates) {
    const dir = path.join(rootDir, 'demo_seed', 'estimates');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `${rec.id}.json`), JSON.stringify(rec, null, 2));
  }
  ensureFilmCatalog(rootDir);
  if (prepare) prepare({ rootDir, dataDir });
  const port = await freePort();
  const settingsFile = path.join(dataDir, 'settings.json');
  const stored = fs.existsSync(settingsFile) ? JSON.parse(fs.readFileSync(settingsFile, 'utf8')) : {};
  const feed = `http://127.0.0.1:${port}/no-feed/latest.json`;
  const appFeed = `http://127.0.0.1:${port}/no-feed/version.json`;
  // The cloud project likewise: the program's own server, which answers no cloud call.
  const cloud = `http://127.0.0.1:${port}/no-cloud`;
  fs.writeFileSync(settingsFile, JSON.stringify({ pattern_feed_url: feed, app_update_feed_url: appFeed, update_url: '', supabase_url: cloud, ...stored, ...settings }, null, 2));
  const env = {
    ...process.env,
    VELLUMARK_ROOT: rootDir,
    VELLUMARK_DATA_DIR: dataDir,
    VELLUMARK_PORT: String(port),
    VELLUMARK_HEADLESS: '1',
    ASAN_OPTIONS: process.env.ASAN_OPTIONS || 'detect_leaks=0',
    ...(typeof extraEnv === 'function' ? extraEnv({ rootDir, dataDir, tmp }) : extraEnv),
  };
  const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const keep = (b) => {
    output += b.toString();
    if (output.length > 200000) output = output.slice(-100000);
    if (log) process.stderr.write(b);
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  let exited = null;
  child.on('exit', (code, sig) => { exited = { code, sig }; });
  const url = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 120000; // an ASan build starts slowly
  for (;;) {
    if (exited) throw new Error(`vellumark exited during start-up (${JSON.stringify(exited)}):\n${output}`);
    try {
      const res = await fetch(`${url}/api/state`);
      if (res.ok) break;
    } catch (e) {
      // not listening yet
    }
    if (Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`vellumark did not answer within 120 s:\n${output}`);
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  if (whatsNewSeen) {
    await fetch(`${url}/api/whats-new/seen`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
  }
  async function stop() {
    if (!exited) {
      child.kill('SIGTERM');
      const t = Date.now();
      while (!exited && Date.now() - t < 15000) await new Promise((r) => setTimeout(r, 100));
      if (!exited) child.kill('SIGKILL');
    }
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  return { url, port, rootDir, dataDir, tmp, fixtures, stop, output: () => output, pid: child.pid };
}

export async function launchBrowser(sourceRoot) {
  const { chromium } = loadPlaywright(sourceRoot);
  return chromium.launch({
    executablePath: process.env.VM_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu'],
  });
}

// Collects console errors and page errors; `allow(fn)` lets a step accept the browser's own
// "Failed to load resource" lines for replies it expects to be refusals.
// The page a failing step photographs: the last one whose console is watched, into the last
// screens folder asked for.
let failPage = null;
let failDir = '';

export function watchConsole(page) {
  failPage = page;
  const errors = [];
  const allowed = [];
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    const where = msg.location() ? msg.location().url || '' : '';
    const line = `${msg.text()} ${where}`.trim();
    if (allowed.some((re) => re.test(line))) return;
    errors.push(line);
  });
  page.on('pageerror', (err) => errors.push(`page error: ${err.message}`));
  return {
    errors,
    allow(re) { allowed.push(re); },
  };
}

export function screensDir(buildDir) {
  const dir = path.join(buildDir, 'e2e-screens');
  fs.mkdirSync(dir, { recursive: true });
  failDir = dir;
  return dir;
}

// A browser test's failure in words: the error, then the end of the program's output.
export function reportFailure(e, server) {
  console.error(e);
  console.error('--- server output ---');
  console.error(server.output().slice(-4000));
}

// One named step of a browser test: its time on success, FAIL and the error otherwise.
export async function step(name, fn) {
  const t0 = Date.now();
  try {
    await fn();
    console.log(`ok   ${name} (${Date.now() - t0} ms)`);
  } catch (e) {
    console.log(`FAIL ${name}`);
    if (failPage && failDir && !failPage.isClosed()) {
      const shot = path.join(failDir, `FAIL-${name.replace(/[^A-Za-z0-9]+/g, '-').slice(0, 80)}.png`);
      await failPage.screenshot({ path: shot, timeout: 10000 }).then(() => console.log(`     screenshot: ${shot}`), () => {});
    }
    throw e;
  }
}

export { require };
