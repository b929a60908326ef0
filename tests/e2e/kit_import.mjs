// Browser test of the shop's own kits: the Import kit dialog with an SVG, a PLT and a PDF (each
// previewed with its size, the upload's result per file in words), the new kit in the picker
// with its "shop kit" mark, its nest, a cut to a queue that writes to a file, and Delete.
//
// Talks to the private CUPS scheduler of scripts/peers/cups (CUPS_SERVER); without one it
// starts a scheduler of its own.
//
// usage: node kit_import.mjs <vellumark binary> <source root> <build folder>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer, launchBrowser, watchConsole, screensDir, step, reportFailure } from './lib.mjs';

const [binary, sourceRoot, buildDir] = process.argv.slice(2);
if (!binary || !sourceRoot || !buildDir) {
  console.error('usage: node kit_import.mjs <vellumark binary> <source root> <build folder>');
  process.exit(2);
}
const shots = screensDir(buildDir);
const WAIT = { timeout: 60000 }; // an ASan build answers slowly

function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', env: process.env });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr || r.stdout || r.error}`);
  return r.stdout;
}

let ownCups = null;
if (!process.env.CUPS_SERVER) {
  ownCups = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumark-e2e-cups-'));
  run('bash', [path.join(sourceRoot, 'scripts', 'peers', 'cups'), 'start', ownCups]);
  for (const line of fs.readFileSync(path.join(ownCups, 'env'), 'utf8').split('\n')) {
    const m = /^([A-Z_]+)=(.*)$/.exec(line);
    if (m) process.env[m[1]] = m[2];
  }
}
const CUTTER = `VM_E2E_KitCutter_${process.pid}`;
const device = path.join(process.env.VM_CUPS_DEVICES, `${CUTTER}.out`);
run('lpadmin', ['-p', CUTTER, '-E', '-v', `file://${device}`, '-P', process.env.VM_CUPS_PPD]);
const readBytes = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'latin1') : '');

// The uploads: a 30 x 20 in front rollup as SVG, a 28 x 18 in one as a plot file in plotter
// units, a 2 x 1 in PDF drawing, and a plot file that draws nothing (not converted).
const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="30in" height="20in" viewBox="0 0 30 20">'
  + '<path d="M0,20 L30,20 L30,6 L6,0 L0,12 Z" fill="none" stroke="#000" stroke-width="0.05"/></svg>';
const plt = 'IN;SP1;PU0,18288;PD28448,18288,28448,6096,6096,0,0,10160,0,18288;PU;SP0;';
const pdf = fs.readFileSync(path.join(sourceRoot, 'tests', 'data', 'kits', 'door.pdf'));
const files = [
  { name: 'LEFT FRONT ROLLUP.svg', mimeType: 'image/svg+xml', buffer: Buffer.from(svg) },
  { name: 'RIGHT FRONT ROLLUP.plt', mimeType: 'application/octet-stream', buffer: Buffer.from(plt, 'latin1') },
  { name: 'Hood.pdf', mimeType: 'application/pdf', buffer: pdf },
  { name: 'Sunroof.plt', mimeType: 'application/octet-stream', buffer: Buffer.from('IN;SP1;PU0,0;PU500,500;SP0;') },
];

const server = await startServer({ binary, sourceRoot });
const browser = await launchBrowser(sourceRoot);
let failed = false;
try {
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  const page = await context.newPage();
  const con = watchConsole(page);
  page.setDefaultTimeout(60000);
  const dlg = page.locator('[data-testid="kit-import-dialog"]');
  const kitId = 'shop-trailer-2023';
  const dismissToasts = () => page.evaluate(() => document.querySelectorAll('#toasts .toast').forEach((t) => t.remove()));
  const shoot = async (name) => {
    await dismissToasts();
    await page.screenshot({ path: path.join(shots, `${name}-1366.png`) });
  };
  const piecesDrawn = (n) => page.waitForFunction((k) => Number(document.querySelector('[data-testid="nest-vehicle"] svg')?.dataset.pieces || 0) === k, n, WAIT);
  const api = async (p) => (await fetch(`${server.url}${p}`)).json();

  await step('the dialog previews each file with its size in inches', async () => {
    await page.goto(`${server.url}/`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    await page.click('[data-testid="import-kit"]');
    await dlg.waitFor(WAIT);
    await page.fill('[data-testid="import-year"]', '2023');
    await page.fill('[data-testid="import-make"]', 'Shop');
    await page.fill('[data-testid="import-model"]', 'Trailer');
    assert.equal(await page.getAttribute('[data-testid="import-label"]', 'placeholder'), '2023 Shop Trailer');
    await page.setInputFiles('[data-testid="import-files"]', files);
    const rows = dlg.locator('[data-testid="import-file-list"] li');
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="import-file-list"] .kit-file-size')].length === 4
      && [...document.querySelectorAll('[data-testid="import-file-list"] .kit-file-size')].every((e) => e.textContent !== 'Reading…'), null, WAIT);
    assert.equal(await rows.count(), 4);
    assert.equal(await rows.nth(0).locator('.kit-file-size').textContent(), '30 × 20 in');
    assert.equal(await rows.nth(1).locator('.kit-file-size').textContent(), '28 × 18 in');
    assert.match(await rows.nth(2).locator('.kit-file-size').textContent(), /PDF: its first page is converted/);
    assert.equal(await rows.nth(1).locator('polyline').count(), 1, 'the plot file is drawn');
    assert.match(await rows.nth(3).locator('.kit-file-size').textContent(), /No pen paths in this plot file/);
    await shoot('kit-import-preview');
  });

  let reply;
  await step('the import reports every file in words and the kit joins the picker', async () => {
    const answer = page.waitForResponse((r) => r.url().endsWith('/api/kits/import'), WAIT);
    await page.click('[data-testid="import-submit"]');
    reply = await (await answer).json();
    assert.equal(reply.ok, true);
    assert.equal(reply.kit.id, kitId);
    const results = dlg.locator('[data-testid="import-results"] li');
    await results.first().waitFor(WAIT);
    assert.equal(await results.count(), 4);
    assert.match(await results.nth(0).textContent(), /^LEFT FRONT ROLLUP\.svg: Imported as piece LEFT FRONT ROLLUP/);
    assert.match(await results.nth(1).textContent(), /^RIGHT FRONT ROLLUP\.plt: Imported as piece RIGHT FRONT ROLLUP/);
    const pdfLine = await results.nth(2).textContent();
    if (reply.kit.pieces.some((p) => p.name === 'Hood')) assert.match(pdfLine, /^Hood\.pdf: Imported as piece Hood/);
    else assert.match(pdfLine, /^Hood\.pdf: Not converted — PDF converter not installed/);
    assert.equal(await results.nth(3).textContent(),
      "Sunroof.plt: Not converted — No HP-GL pen paths in this PLT. The file is kept in the kit's folder.");
    await shoot('kit-import-results');
    const kitButton = page.locator(`.kit-btn[data-kit-id="${kitId}"]`);
    await kitButton.waitFor(WAIT);
    assert.match(await kitButton.textContent(), /2023 Shop Trailer.*shop kit/);
  });

  await step('Show the kit loads and nests its front rollups', async () => {
    await page.click('[data-testid="import-submit"]'); // now "Show the kit"
    await dlg.waitFor({ state: 'detached', timeout: 10000 });
    await piecesDrawn(2);
    const st = await api('/api/state');
    assert.equal(st.kit_id, kitId);
    assert.deepEqual(st.pieces, ['LEFT FRONT ROLLUP', 'RIGHT FRONT ROLLUP']);
    const sizes = st.pattern_status.map((p) => [p.name, p.source_width_in, p.source_height_in]);
    assert.deepEqual(sizes, [['LEFT FRONT ROLLUP', 30, 20], ['RIGHT FRONT ROLLUP', 28, 18]]);
    await shoot('kit-import-nested');
  });

  await step('the imported kit cuts to the queue', async () => {
    await page.click('[data-tab="admin"]');
    const radio = page.locator(`input[name="plotter-queue"][value="${CUTTER}"]`);
    await radio.waitFor(WAIT);
    await radio.check();
    await page.click('text=Save plotter settings');
    await page.locator('#admin-plotter .info-box', { hasText: `Cutter queue: ${CUTTER}` }).waitFor(WAIT);
    await page.click('[data-tab="cut"]');
    await page.click('[data-testid="cut-vehicle"]');
    const cutDlg = page.locator('dialog.dialog');
    await cutDlg.getByRole('button', { name: 'Cut now' }).waitFor(WAIT);
    const answer = page.waitForResponse((r) => r.url().endsWith('/api/cut'), WAIT);
    await cutDlg.getByRole('button', { name: 'Cut now' }).click();
    const r = await (await answer).json();
    assert.equal(r.ok, true, JSON.stringify(r).slice(0, 400));
    const program = readBytes(path.join(server.dataDir, 'last-cut.plt'));
    assert.match(program, /^IN;SP1;PU;/);
    const t = Date.now();
    while (readBytes(device).length < program.length && Date.now() - t < 30000) await new Promise((res) => setTimeout(res, 100));
    assert.equal(readBytes(device), program, 'the cutter received the program');
    await page.locator('[data-testid="outcome-vehicle"]').waitFor(WAIT);
    await shoot('kit-import-cut');
  });

  await step('Delete asks, then removes the shop kit and its files', async () => {
    await page.click(`[data-delete-kit="${kitId}"]`);
    const confirm = page.locator('dialog.dialog', { hasText: 'Delete kit?' });
    await confirm.waitFor(WAIT);
    await shoot('kit-delete-confirm');
    const answer = page.waitForResponse((r) => r.url().endsWith('/api/kits/delete'), WAIT);
    await confirm.getByRole('button', { name: 'Delete kit' }).click();
    assert.equal((await (await answer).json()).ok, true);
    await page.locator(`.kit-btn[data-kit-id="${kitId}"]`).waitFor({ state: 'detached', timeout: 10000 });
    assert.equal(fs.existsSync(path.join(server.dataDir, 'kits', kitId)), false);
    const st = await api('/api/state');
    assert.equal(st.kit_id, '');
    // Kits from the pattern feed offer no Delete.
    assert.equal(await page.locator('[data-delete-kit]').count(), 0);
    await shoot('kit-deleted');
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
  if (ownCups) {
    spawnSync('bash', [path.join(sourceRoot, 'scripts', 'peers', 'cups'), 'stop', ownCups]);
    fs.rmSync(ownCups, { recursive: true, force: true });
  }
}
process.exit(failed ? 1 : 0);
