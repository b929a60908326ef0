// Browser test of the tight nest on the Cut screen: a 20-piece kit nested standard, switched to
// the tight nest (the saving shown in words and in the job cost), a piece dragged along the
// roll (used length and cost follow), a drag past the margin refused in words, then the cut:
// the cutter's device gets exactly last-cut.plt, the program of the nest as moved by hand.
//
// Starts a CUPS scheduler of its own (scripts/peers/cups): a queue on the shared one would be
// found by the other browser tests' cuts while this one runs.
//
// usage: node tight_nest.mjs <vellumark binary> <source root> <build folder>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer, launchBrowser, watchConsole, screensDir, step, reportFailure } from './lib.mjs';

const [binary, sourceRoot, buildDir] = process.argv.slice(2);
if (!binary || !sourceRoot || !buildDir) {
  console.error('usage: node tight_nest.mjs <vellumark binary> <source root> <build folder>');
  process.exit(2);
}
const shots = screensDir(buildDir);
const WAIT = { timeout: 60000 }; // an ASan build answers slowly
const WIDE = { width: 1366, height: 768 };

function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', env: process.env });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr || r.stdout || r.error}`);
  return r.stdout;
}

const ownCups = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumark-e2e-cups-'));
run('bash', [path.join(sourceRoot, 'scripts', 'peers', 'cups'), 'start', ownCups]);
for (const line of fs.readFileSync(path.join(ownCups, 'env'), 'utf8').split('\n')) {
  const m = /^([A-Z_]+)=(.*)$/.exec(line);
  if (m) process.env[m[1]] = m[2];
}
const CUTTER = `VM_E2E_Tight_${process.pid}`;
const device = path.join(process.env.VM_CUPS_DEVICES, `${CUTTER}.out`);
run('lpadmin', ['-p', CUTTER, '-E', '-v', `file://${device}`, '-P', process.env.VM_CUPS_PPD]);
const readBytes = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'latin1') : '');

const server = await startServer({
  binary,
  sourceRoot,
  prepare: ({ dataDir }) => fs.writeFileSync(path.join(dataDir, 'plotter.json'),
    JSON.stringify({ queue: CUTTER, language: 'hpgl', units_per_inch: 1016, origin: '' }, null, 2)),
});
const browser = await launchBrowser(sourceRoot);
let failed = false;
try {
  const context = await browser.newContext({ viewport: WIDE });
  const page = await context.newPage();
  const con = watchConsole(page);
  con.allow(/status of 400.*\/api\/nest\/adjust/); // the refused move is an expected reply
  page.setDefaultTimeout(60000);
  const { many } = server.fixtures;
  const api = async (p, body) => {
    const res = await fetch(`${server.url}${p}`, body === undefined ? {} : {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    return { status: res.status, json: await res.json() };
  };
  const nest = page.locator('[data-testid="nest-vehicle"] svg');
  const saving = page.locator('[data-testid="nest-saving-vehicle"]');
  const moveMsg = page.locator('[data-testid="nest-move-msg-vehicle"]');
  const shoot = async (name, narrow = false) => {
    await page.evaluate(() => document.querySelectorAll('#toasts .toast').forEach((t) => t.remove()));
    await page.screenshot({ path: path.join(shots, `${name}-1366.png`), fullPage: true });
    if (!narrow) return;
    await page.setViewportSize({ width: 960, height: 640 });
    await page.screenshot({ path: path.join(shots, `${name}-960.png`), fullPage: true });
    await page.setViewportSize(WIDE);
  };
  const usedDrawn = async () => Number(await nest.getAttribute('data-used'));
  // Drags piece `i` by (dxIn, dyIn) inches of the drawing; gives the reply of the move.
  const drag = async (i, dxIn, dyIn = 0) => {
    const g = page.locator(`[data-testid="nest-vehicle"] g.piece[data-index="${i}"]`);
    const box = await g.boundingBox();
    const scale = await nest.evaluate((svg) => svg.getScreenCTM().a); // pixels per inch
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    const reply = page.waitForResponse((r) => r.url().endsWith('/api/nest/adjust'), WAIT);
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let k = 1; k <= 5; k += 1) await page.mouse.move(x + (dxIn * scale * k) / 5, y + (dyIn * scale * k) / 5);
    await page.mouse.up();
    return reply;
  };

  let standardUsed;
  await step('a 20-piece kit nests standard, then tight with the saving in words', async () => {
    const names = many.pieces.map((p) => p.name);
    const loaded = await api('/api/kit', { kit_id: many.id, selected: names });
    assert.equal(loaded.status, 200);
    standardUsed = loaded.json.used;
    await page.goto(`${server.url}/`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    await page.click('[data-tab="cut"]');
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="nest-vehicle"] svg')?.dataset.pieces || 0) === 20, null, WAIT);
    assert.equal(await page.getAttribute('[data-testid="nest-mode-standard-vehicle"]', 'aria-pressed'), 'true');
    await shoot('nest-standard');

    const reply = page.waitForResponse((r) => r.url().endsWith('/api/nest'), WAIT);
    await page.click('[data-testid="nest-mode-tight-vehicle"]');
    const tight = await (await reply).json();
    assert.equal(tight.nest_mode, 'tight');
    assert.equal(tight.standard_used, standardUsed);
    assert.ok(tight.used < standardUsed * 0.9, `tight ${tight.used} against standard ${standardUsed}`);
    await saving.locator('strong').waitFor(WAIT);
    const words = await saving.locator('strong').textContent();
    const ft = tight.job_cost.saved_ft;
    assert.match(words, /^Tight nest saves [\d.]+ ft, \$[\d,.]+ of film$/);
    assert.ok(words.includes(`saves ${Number(ft.toFixed(2))} ft`), words);
    assert.ok(words.includes(`$${tight.job_cost.saved_film.toFixed(2)} of film`), words);
    const costRow = page.locator('[data-testid="cost-vehicle"] dd.saving');
    assert.equal(await costRow.textContent(), words.replace('Tight nest ', ''));
    assert.equal(await page.getAttribute('[data-testid="nest-mode-tight-vehicle"]', 'aria-pressed'), 'true');
    assert.equal(JSON.parse(fs.readFileSync(path.join(server.dataDir, 'settings.json'), 'utf8')).nest_mode, 'tight');
    await shoot('nest-tight', true);
  });

  await step('the last piece dragged along the roll; used length and cost follow', async () => {
    const st = (await api('/api/state')).json;
    const last = st.placed.length - 1;
    const before = await usedDrawn();
    const res = await drag(last, 4);
    assert.equal(res.status(), 200, await res.text());
    const moved = await res.json();
    assert.equal(moved.nest_adjusted, true);
    assert.ok(moved.used > before + 3 && moved.used < before + 5, `used ${before} -> ${moved.used}`);
    await page.waitForFunction((u) => Number(document.querySelector('[data-testid="nest-vehicle"] svg').dataset.used) === u, moved.used, WAIT);
    await page.locator('[data-testid="nest-adjusted-vehicle"]').waitFor(WAIT);
    assert.ok(Math.abs(moved.job_cost.used_in - moved.used) <= 0.0005 + 1e-9, `job cost ${moved.job_cost.used_in} for ${moved.used}`);
    await shoot('nest-dragged');
  });

  await step('a drag past the start of the roll is refused in words and nothing moves', async () => {
    const st = (await api('/api/state')).json;
    const res = await drag(0, -3);
    assert.equal(res.status(), 400);
    await moveMsg.locator('.error-box').waitFor(WAIT);
    const text = await moveMsg.textContent();
    assert.match(text, /^Move refused: .+ would start before the 0\.5 in margin at the start of the roll; it was not moved\.$/);
    assert.deepEqual((await api('/api/state')).json.placed, st.placed);
    // The piece is drawn back where it was.
    assert.equal(await page.locator('[data-testid="nest-vehicle"] g.piece[data-index="0"]').getAttribute('transform'), null);
    await shoot('nest-move-refused', true);
  });

  await step('a click picks a piece: a kept sill offers the other edge, not a turn', async () => {
    const st = (await api('/api/state')).json;
    const i = st.sill_kept.indexOf(true);
    assert.ok(i >= 0);
    await page.locator(`[data-testid="nest-vehicle"] g.piece[data-index="${i}"]`).click();
    const bar = page.locator('[data-testid="nest-move-bar-vehicle"]');
    await bar.locator('[data-testid="quarter-turn"]').waitFor(WAIT);
    assert.equal(await bar.locator('[data-testid="quarter-turn"]').isDisabled(), true);
    await shoot('nest-piece-picked');
    await bar.locator('[data-testid="unpick"]').click();
  });

  await step('the keyboard picks the last piece and nudges it along the roll', async () => {
    const st = (await api('/api/state')).json;
    const last = st.placed.length - 1;
    const g = page.locator(`[data-testid="nest-vehicle"] g.piece[data-index="${last}"]`);
    await g.focus();
    await page.keyboard.press('Enter');
    await page.locator('[data-testid="nest-move-bar-vehicle"] .picked-name').waitFor(WAIT);
    const reply = page.waitForResponse((r) => r.url().endsWith('/api/nest/adjust'), WAIT);
    await page.keyboard.press('ArrowRight');
    const moved = await (await reply).json();
    assert.equal(moved.ok, true, moved.error);
    assert.ok(Math.abs(moved.used - (st.used + 1)) < 0.02, `used ${st.used} -> ${moved.used}`);
    // The keyboard stays on the piece in the new drawing.
    assert.equal(await page.evaluate(() => document.activeElement?.dataset?.index), String(last));
    await page.keyboard.press('Escape');
  });

  await step('the cut sends the nest as moved by hand', async () => {
    const st = (await api('/api/state')).json;
    await page.click('[data-testid="cut-vehicle"]');
    const dlg = page.locator('dialog.dialog');
    await dlg.getByRole('button', { name: 'Cut now' }).waitFor(WAIT);
    const reply = page.waitForResponse((r) => r.url().endsWith('/api/cut'), WAIT);
    await dlg.getByRole('button', { name: 'Cut now' }).click();
    const cut = await (await reply).json();
    assert.equal(cut.ok, true, cut.error);
    const program = readBytes(path.join(server.dataDir, 'last-cut.plt'));
    assert.equal(cut.bytes, program.length);
    const t = Date.now();
    while (readBytes(device).length < program.length && Date.now() - t < 30000) await new Promise((r) => setTimeout(r, 100));
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(readBytes(device), program, 'what the cutter received');
    assert.equal(cut.estimate.used_ft, st.job_cost.used_ft);
    await shoot('nest-tight-cut');
  });

  assert.deepEqual(con.errors, [], 'console errors');
} catch (e) {
  failed = true;
  reportFailure(e, server);
} finally {
  await browser.close();
  await server.stop();
  spawnSync('lpadmin', ['-x', CUTTER], { env: process.env });
  fs.rmSync(device, { force: true });
  spawnSync('bash', [path.join(sourceRoot, 'scripts', 'peers', 'cups'), 'stop', ownCups]);
  fs.rmSync(ownCups, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
