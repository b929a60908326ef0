// Browser test of the cut that does not reach the cutter: a queue that refuses jobs, then
// "Send again" to the shop's real queue, "Record as cut", a kept cut recorded elsewhere (409),
// "New job" with and without the customer, and "Not enough film" refused before any send.
// The bills count: every step checks the invoices written and the film taken off the roll.
//
// Talks to the private CUPS scheduler of scripts/peers/cups (CUPS_SERVER); without one it
// starts a scheduler of its own. Two queues of its own: one that refuses jobs, one writing to a
// file device that stands for the cutter (not a connected USB cutter, so the cut is "queued").
//
// usage: node cut_recovery.mjs <vellumark binary> <source root> <build folder>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer, launchBrowser, watchConsole, screensDir, step, reportFailure } from './lib.mjs';

const [binary, sourceRoot, buildDir] = process.argv.slice(2);
if (!binary || !sourceRoot || !buildDir) {
  console.error('usage: node cut_recovery.mjs <vellumark binary> <source root> <build folder>');
  process.exit(2);
}
const shots = screensDir(buildDir);
const WAIT = { timeout: 60000 }; // an ASan build answers slowly
const WIDE = { width: 1366, height: 768 };
const NARROW = { width: 960, height: 640 };

function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', env: process.env });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr || r.stdout || r.error}`);
  return r.stdout;
}

// The scheduler: the one of scripts/run-tests, or one of this test's own.
let ownCups = null;
if (!process.env.CUPS_SERVER) {
  ownCups = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumark-e2e-cups-'));
  run('bash', [path.join(sourceRoot, 'scripts', 'peers', 'cups'), 'start', ownCups]);
  for (const line of fs.readFileSync(path.join(ownCups, 'env'), 'utf8').split('\n')) {
    const m = /^([A-Z_]+)=(.*)$/.exec(line);
    if (m) process.env[m[1]] = m[2];
  }
}
const devices = process.env.VM_CUPS_DEVICES;
const JAMMED = `VM_E2E_Jammed_${process.pid}`;
const CUTTER = `VM_E2E_Cutter_${process.pid}`;
const deviceOf = (q) => path.join(devices, `${q}.out`);
for (const q of [JAMMED, CUTTER]) run('lpadmin', ['-p', q, '-E', '-v', `file://${deviceOf(q)}`, '-P', process.env.VM_CUPS_PPD]);
// A failed cut may clear and re-enable its queue; the refusal is set again before each one.
const jam = () => run('cupsreject', [JAMMED]);

const readBytes = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'latin1') : '');

const server = await startServer({ binary, sourceRoot });
const browser = await launchBrowser(sourceRoot);
let failed = false;
try {
  const context = await browser.newContext({ viewport: WIDE });
  const page = await context.newPage();
  const con = watchConsole(page);
  // Refusals (400 not enough film, 409 a cut recorded elsewhere) are expected replies.
  con.allow(/status of (400|409).*\/api\/cut/);
  page.setDefaultTimeout(60000);
  const { truck } = server.fixtures;
  const outcome = page.locator('[data-testid="outcome-vehicle"]');
  const dlg = page.locator('dialog.dialog');

  const api = async (p, body) => {
    const res = await fetch(`${server.url}${p}`, body === undefined ? {} : {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    return { status: res.status, json: await res.json() };
  };
  const rollLeft = async () => (await api('/api/rolls')).json.active_roll.remaining_ft;
  const invoices = () => fs.readdirSync(path.join(server.dataDir, 'estimates'))
    .filter((n) => n.endsWith('.json') && n !== 'index.json').sort();
  const lastToast = () => page.locator('#toasts .toast').last().locator('strong').textContent();
  const piecesDrawn = (n) => page.waitForFunction((k) => Number(document.querySelector('[data-testid="nest-vehicle"] svg')?.dataset.pieces || 0) === k, n, WAIT);
  // Waits until the device holds `want` whole, then a moment more: exactly one copy arrives.
  const deviceHolds = async (q, want) => {
    const t = Date.now();
    while (readBytes(deviceOf(q)).length < want.length && Date.now() - t < 30000) await new Promise((r) => setTimeout(r, 100));
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(readBytes(deviceOf(q)), want, `what ${q} received`);
  };

  const chooseQueue = async (q) => {
    await page.click('[data-tab="admin"]');
    const radio = page.locator(`input[name="plotter-queue"][value="${q}"]`);
    await radio.waitFor(WAIT);
    await radio.check();
    await page.click('text=Save plotter settings');
    await page.locator('#admin-plotter .info-box', { hasText: `Cutter queue: ${q}` }).waitFor(WAIT);
    await page.click('[data-tab="cut"]');
  };
  const pickTruck = async () => {
    await page.fill('[data-testid="kit-search"]', 'f-150 2021');
    await page.locator(`[data-kit-id="${truck.id}"]`).click();
    await piecesDrawn(2); // the two front rollups
  };
  // Confirms a cut in the dialog; gives the reply of /api/cut.
  const cut = async () => {
    await page.click('[data-testid="cut-vehicle"]');
    await dlg.getByRole('button', { name: 'Cut now' }).waitFor(WAIT);
    const reply = page.waitForResponse((r) => r.url().endsWith('/api/cut'), WAIT);
    await dlg.getByRole('button', { name: 'Cut now' }).click();
    return (await reply).json();
  };
  // Toasts fade by themselves; a screenshot is of the screen under them.
  const dismissToasts = () => page.evaluate(() => document.querySelectorAll('#toasts .toast').forEach((t) => t.remove()));
  const shoot = async (name, both = true) => {
    await dismissToasts();
    await page.screenshot({ path: path.join(shots, `${name}-1366.png`), fullPage: true });
    if (!both) return;
    await page.setViewportSize(NARROW);
    if (await outcome.isVisible()) await outcome.scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(shots, `${name}-960.png`), fullPage: true });
    await page.setViewportSize(WIDE);
  };

  let fullRoll;
  let firstInvoices;
  await step('open the app, choose the queue that refuses jobs and pick a kit', async () => {
    await page.goto(`${server.url}/`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    jam();
    await chooseQueue(JAMMED);
    await pickTruck();
    const contact = page.locator('.contact-card').first();
    await contact.locator('summary').click();
    await contact.locator('input[name=first]').fill('Dana');
    await contact.locator('input[name=last]').fill('Reyes');
    // Ticking a piece after typing keeps the typed contact.
    await page.locator('input[data-piece="BACK GLASS"]').check();
    await piecesDrawn(3);
    await page.locator('input[data-piece="BACK GLASS"]').uncheck();
    await piecesDrawn(2);
    assert.equal(await contact.locator('input[name=first]').inputValue(), 'Dana');
    fullRoll = await rollLeft();
    firstInvoices = invoices();
  });

  let used;
  await step('a refused send records nothing and offers Send again and Record as cut', async () => {
    await page.click('[data-testid="cut-vehicle"]');
    // The queue writes to a file, not to a connected USB cutter: the confirmation says so.
    await dlg.locator('[data-testid="cut-not-connected"]').waitFor(WAIT);
    assert.equal(await dlg.locator('[data-testid="cut-not-connected"]').textContent(), 'The cutter is not connected; the job will wait in the print queue.');
    await dismissToasts();
    await page.screenshot({ path: path.join(shots, 'cut-confirm-not-connected-1366.png') });
    await dlg.getByRole('button', { name: 'Cancel' }).click();
    await dlg.waitFor({ state: 'detached', timeout: 10000 });
    const r = await cut();
    assert.equal(r.recorded, false);
    await outcome.locator('[data-testid="cut-not-sent"]').waitFor(WAIT);
    assert.match(await outcome.locator('[data-testid="cut-not-sent"]').textContent(), new RegExp(`Not sent to the cutter: .*${JAMMED}.*not accepting jobs`));
    assert.equal(await outcome.locator('[data-testid="cut-not-recorded"]').textContent(), 'Nothing was recorded: no film was taken off the roll and no invoice was opened.');
    assert.equal(await outcome.locator('[data-testid="open-invoice"]').count(), 0);
    assert.equal(await outcome.locator('[data-testid="outcome-new-job"]').count(), 0);
    await outcome.locator('[data-testid="cut-resend"]').waitFor(WAIT);
    await outcome.locator('[data-testid="cut-record"]').waitFor(WAIT);
    assert.equal(await lastToast(), 'Cut not sent');
    assert.equal(await rollLeft(), fullRoll, 'no film was taken');
    assert.deepEqual(invoices(), firstInvoices, 'no invoice was written');
    assert.match(await page.locator('#roll-chip').textContent(), new RegExp(`${fullRoll} ft left`));
    assert.equal(readBytes(deviceOf(JAMMED)), '');
    used = Number((await api('/api/state')).json.job_cost.used_ft);
    assert.ok(used > 0);
    await shoot('cut-not-sent');
  });

  await step('Send again to the real queue records the cut exactly once', async () => {
    await chooseQueue(CUTTER);
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/api/cut/resend', async (route) => { await held; await route.continue(); });
    await outcome.locator('[data-testid="cut-resend"]').click();
    // Progress while it runs: both actions off, the header bar names the work.
    const resend = outcome.locator('[data-testid="cut-resend"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="outcome-vehicle"] [data-testid="cut-resend"]')?.textContent === 'Sending again…', null, WAIT);
    assert.equal(await resend.isDisabled(), true);
    assert.equal(await outcome.locator('[data-testid="cut-record"]').isDisabled(), true);
    await page.locator('#progress').waitFor({ state: 'visible', timeout: 10000 });
    assert.match(await page.locator('#progress-label').textContent(), /Sending the cut again/);
    await dismissToasts();
    await page.screenshot({ path: path.join(shots, 'cut-resend-busy-1366.png') });
    const done = page.waitForResponse((r) => r.url().endsWith('/api/cut/resend'), WAIT);
    release();
    const r = await (await done).json();
    await page.unroute('**/api/cut/resend');
    assert.equal(r.recorded, true);
    assert.equal(r.queued_not_connected, true);
    await outcome.locator('[data-testid="cut-sent"]').waitFor(WAIT);
    assert.match(await outcome.locator('[data-testid="cut-sent"]').textContent(), new RegExp(`Sent again to the cutter: queue ${CUTTER}`));
    assert.match(await outcome.locator('[data-testid="cut-queued"]').textContent(), /Queued: the cutter is not connected/);
    assert.match(await outcome.locator('[data-testid="cut-recorded"]').textContent(), new RegExp(`^Recorded: ${used} ft taken off ROLL-001\\.$`));
    await outcome.locator('[data-testid="open-invoice"]').waitFor(WAIT);
    await outcome.locator('[data-testid="outcome-new-job"]').waitFor(WAIT);
    assert.equal(await outcome.locator('[data-testid="cut-resend"]').count(), 0, 'the actions are gone');
    assert.equal(await outcome.locator('[data-testid="cut-record"]').count(), 0);
    assert.equal(await lastToast(), 'Queued: the cutter is not connected');
    assert.equal(await page.locator('#toasts .toast strong', { hasText: 'Cut sent' }).count(), 0);
    // One invoice, one deduction, and the kept program at the cutter once.
    assert.deepEqual(invoices(), [...firstInvoices, `${r.estimate.id}.json`].sort());
    assert.equal(r.estimate.status, 'open');
    assert.equal(await rollLeft(), Number((fullRoll - used).toFixed(3)));
    assert.match(await page.locator('#roll-chip').textContent(), new RegExp(`${Number((fullRoll - used).toFixed(2))} ft left`));
    await deviceHolds(CUTTER, fs.readFileSync(path.join(server.dataDir, 'last-cut.plt'), 'latin1'));
    assert.equal(readBytes(deviceOf(JAMMED)), '');
    await shoot('cut-sent-again');
  });

  await step('Record as cut after another refused send records it once', async () => {
    jam();
    await chooseQueue(JAMMED);
    const before = invoices();
    const cutterBytes = readBytes(deviceOf(CUTTER));
    const r = await cut();
    assert.equal(r.recorded, false);
    await outcome.locator('[data-testid="cut-record"]').waitFor(WAIT);
    await outcome.locator('[data-testid="cut-record"]').click();
    const ask = dlg.locator('[data-testid="record-confirm"]');
    await ask.waitFor(WAIT);
    assert.match(await ask.textContent(), new RegExp(`Film will be deducted: ${used} ft off ROLL-001 \\([^)]+\\)\\.`));
    assert.match(await ask.textContent(), /An invoice will be opened for 2021 Ford F-150\./);
    await dismissToasts();
    await page.screenshot({ path: path.join(shots, 'cut-record-confirm-1366.png') });
    // Cancel sends nothing and records nothing.
    await dlg.getByRole('button', { name: 'Cancel' }).click();
    await dlg.waitFor({ state: 'detached', timeout: 10000 });
    assert.deepEqual(invoices(), before);
    await outcome.locator('[data-testid="cut-record"]').click();
    const done = page.waitForResponse((r2) => r2.url().endsWith('/api/cut/record'), WAIT);
    await dlg.getByRole('button', { name: 'Record as cut' }).click();
    const k = await (await done).json();
    assert.equal(k.recorded, true);
    await outcome.locator('[data-testid="cut-recorded"]').waitFor(WAIT);
    assert.match(await outcome.locator('[data-testid="cut-recorded"]').textContent(), new RegExp(`^Recorded as cut \\(not sent by Vellumark\\): ${used} ft taken off ROLL-001\\.$`));
    assert.equal(await outcome.locator('[data-testid="cut-sent"]').count(), 0);
    assert.equal(await outcome.locator('[data-testid="cut-record"]').count(), 0);
    await outcome.locator('[data-testid="open-invoice"]').waitFor(WAIT);
    assert.equal(await lastToast(), 'Recorded as cut');
    assert.deepEqual(invoices(), [...before, `${k.estimate.id}.json`].sort());
    assert.equal(await rollLeft(), Number((fullRoll - 2 * used).toFixed(3)));
    assert.equal(readBytes(deviceOf(CUTTER)), cutterBytes, 'nothing was sent');
    await shoot('cut-recorded');
  });

  await step('after a recorded cut, New job keeps the customer when asked', async () => {
    await outcome.locator('[data-testid="outcome-new-job"]').click();
    const ask = dlg.locator('[data-testid="new-job-confirm"]');
    await ask.waitFor(WAIT);
    assert.match(await ask.textContent(), /Keep this customer \(Dana Reyes\)/);
    assert.equal(await dlg.locator('[data-testid="new-job-keep"]').isChecked(), false, 'the customer is kept only when asked');
    await dlg.locator('[data-testid="new-job-keep"]').check();
    await dismissToasts();
    await page.screenshot({ path: path.join(shots, 'new-job-confirm-1366.png') });
    await dlg.getByRole('button', { name: 'New job' }).click();
    await piecesDrawn(0);
    assert.equal(await outcome.isVisible(), false, 'the last cut gives way to the new job');
    assert.match(await page.locator('[data-testid="piece-list"]').textContent(), /Pick a kit/);
    assert.equal(await page.locator('.contact-card input[name=first]').first().inputValue(), 'Dana');
    const st = (await api('/api/state')).json;
    assert.deepEqual([st.kit_id, st.selected, st.placed.length, st.customer.first], ['', [], 0, 'Dana']);
  });

  await step('a kept cut recorded elsewhere is refused in words (409) and never recorded twice', async () => {
    jam();
    await pickTruck();
    const before = invoices();
    const r = await cut();
    await outcome.locator('[data-testid="cut-resend"]').waitFor(WAIT);
    // Another window records it first.
    const other = await api('/api/cut/record', { cut_id: r.cut_id });
    assert.equal(other.status, 200);
    const done = page.waitForResponse((x) => x.url().endsWith('/api/cut/resend'), WAIT);
    await outcome.locator('[data-testid="cut-resend"]').click();
    assert.equal((await done).status(), 409);
    const said = outcome.locator('[data-testid="cut-action-error"]');
    await said.waitFor(WAIT);
    assert.equal(await said.textContent(), 'Send again: That cut is already recorded.');
    assert.equal(await outcome.locator('[data-testid="cut-resend"]').count(), 0);
    assert.equal(await outcome.locator('[data-testid="cut-record"]').count(), 0);
    assert.deepEqual(invoices(), [...before, `${other.json.estimate.id}.json`].sort(), 'one record');
    const left = Number((fullRoll - 3 * used).toFixed(3));
    assert.equal(await rollLeft(), left);
    // The screen reads the shop again: the roll chip shows the film the other window took.
    await page.waitForFunction((t) => document.getElementById('roll-chip').textContent.includes(`${t} ft left`), Number(left.toFixed(2)), WAIT);
    await dismissToasts();
    await page.screenshot({ path: path.join(shots, 'cut-409-1366.png'), fullPage: true });
  });

  await step('New job from the cut card clears the kit, the nest and the contact', async () => {
    await page.setViewportSize(NARROW);
    await page.click('[data-testid="new-job-vehicle"]');
    await dlg.locator('[data-testid="new-job-keep"]').waitFor(WAIT);
    await dismissToasts();
    await page.screenshot({ path: path.join(shots, 'new-job-confirm-960.png') });
    await dlg.getByRole('button', { name: 'New job' }).click();
    await piecesDrawn(0);
    for (const k of ['first', 'last']) assert.equal(await page.locator(`.contact-card input[name=${k}]`).first().inputValue(), '');
    const st = (await api('/api/state')).json;
    assert.deepEqual([st.kit_id, st.placed.length, st.customer.first, st.customer.last], ['', 0, '', '']);
    assert.match(await page.locator('[data-testid="cut-vehicle"] + .cut-msg').textContent(), /Nothing nested to cut/);
    await dismissToasts();
    await page.screenshot({ path: path.join(shots, 'new-job-960.png'), fullPage: true });
    await page.setViewportSize(WIDE);
  });

  await step('"Not enough film" is refused in words and nothing is sent', async () => {
    await chooseQueue(CUTTER);
    await pickTruck();
    const first = page.locator('.contact-card input[name=first]').first();
    await first.fill('Kim');
    // Another window weighed the roll down to one foot; this screen still shows the old figure.
    await api('/api/rolls/update', { id: 'ROLL-001', remaining_ft: 1 });
    const before = invoices();
    const cutterBytes = readBytes(deviceOf(CUTTER));
    const program = readBytes(path.join(server.dataDir, 'last-cut.plt'));
    const cuts = [];
    page.on('request', (q) => { if (/\/api\/cut/.test(q.url())) cuts.push(q.url()); });
    await page.click('[data-testid="cut-vehicle"]');
    const reply = page.waitForResponse((x) => x.url().endsWith('/api/cut'), WAIT);
    await dlg.getByRole('button', { name: 'Cut now' }).click();
    assert.equal((await reply).status(), 400);
    const said = outcome.locator('[data-testid="cut-refused"]');
    await said.waitFor(WAIT);
    assert.match(await said.textContent(), /^Not cut: Not enough film\. Need \d+\.\d\d ft, have 1\.00 ft\.$/);
    assert.match(await outcome.textContent(), /Nothing was sent to the cutter and no film was taken\./);
    assert.equal(await outcome.locator('[data-testid="cut-resend"], [data-testid="cut-record"]').count(), 0);
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(readBytes(deviceOf(CUTTER)), cutterBytes, 'nothing reached the cutter');
    assert.equal(readBytes(path.join(server.dataDir, 'last-cut.plt')), program);
    assert.deepEqual(invoices(), before);
    assert.equal(await rollLeft(), 1);
    assert.deepEqual(cuts.map((u) => new URL(u).pathname), ['/api/cut']);
    // The screen reads the shop again and shows the film there is; the typed contact stays.
    await page.waitForFunction(() => /· 1 ft left/.test(document.getElementById('roll-chip').textContent), null, WAIT);
    assert.equal(await first.inputValue(), 'Kim');
    assert.equal((await api('/api/state')).json.customer.first, '', 'the refused cut changed no contact');
    await shoot('cut-not-enough-film');
  });

  assert.deepEqual(con.errors, [], 'console errors');
} catch (e) {
  failed = true;
  reportFailure(e, server);
} finally {
  await browser.close();
  await server.stop();
  for (const q of [JAMMED, CUTTER]) {
    spawnSync('lpadmin', ['-x', q], { env: process.env });
    fs.rmSync(deviceOf(q), { force: true });
  }
  if (ownCups) {
    spawnSync('bash', [path.join(sourceRoot, 'scripts', 'peers', 'cups'), 'stop', ownCups]);
    fs.rmSync(ownCups, { recursive: true, force: true });
  }
}
process.exit(failed ? 1 : 0);
