// Browser test of the shop floor: open the app, pick a kit, change the selection and see the
// nest redraw, switch the roll and see the width change, cut and see the invoice, run a
// flat-glass job, diagnose the plotter. Fails on any console error.
//
// usage: node shop_floor.mjs <vellumark binary> <source root> <build folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, watchConsole, screensDir } from './lib.mjs';

const [binary, sourceRoot, buildDir] = process.argv.slice(2);
if (!binary || !sourceRoot || !buildDir) {
  console.error('usage: node shop_floor.mjs <vellumark binary> <source root> <build folder>');
  process.exit(2);
}
const shots = screensDir(buildDir);
const WAIT = { timeout: 60000 }; // an ASan build answers slowly
const cupsQueue = process.env.CUPS_SERVER ? 'USB_Plotter' : '';

const nestOf = (page, kind) => page.locator(`[data-testid="nest-${kind}"] svg.nest-svg`);

async function nestAttrs(page, kind) {
  const svg = nestOf(page, kind);
  return {
    width: Number(await svg.getAttribute('data-roll-width')),
    used: Number(await svg.getAttribute('data-used')),
    pieces: Number(await svg.getAttribute('data-pieces')),
  };
}

async function step(name, fn) {
  const t0 = Date.now();
  try {
    await fn();
    console.log(`ok   ${name} (${Date.now() - t0} ms)`);
  } catch (e) {
    console.log(`FAIL ${name}`);
    throw e;
  }
}

const server = await startServer({ binary, sourceRoot });
const browser = await launchBrowser(sourceRoot);
let failed = false;
try {
  const context = await browser.newContext({ viewport: { width: 960, height: 640 } });
  const page = await context.newPage();
  const con = watchConsole(page);
  page.setDefaultTimeout(60000);
  const { truck } = server.fixtures;

  await step('open the app', async () => {
    await page.goto(`${server.url}/`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    assert.match(await page.locator('#app-version').textContent(), /^v\d/);
    const pill = page.locator('#plotter-pill');
    assert.ok(['connected', 'connecting', 'disconnected'].includes(await pill.getAttribute('data-state')));
    assert.match(await page.locator('#roll-chip').textContent(), /ft left/);
    for (const fn of ['checkUpdates', 'switchTab', 'showToast', 'startVellumarkWalkthrough', '__vellumarkPendingInstall']) {
      assert.equal(await page.evaluate((n) => typeof window[n], fn), 'function', `window.${fn}`);
    }
  });

  await step('pick a kit by searching', async () => {
    await page.fill('[data-testid="kit-search"]', 'f-150 2021');
    const kitBtn = page.locator(`[data-kit-id="${truck.id}"]`);
    await kitBtn.waitFor(WAIT);
    assert.equal(await page.locator('[data-testid="kit-list"] button').count(), 1, 'the search keeps only the truck');
    await kitBtn.click();
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="nest-vehicle"] svg')?.dataset.pieces) === 2, null, WAIT);
    // The typical selection: the two front rollups, each with a scale badge.
    assert.equal(await page.locator('[data-testid="piece-list"] input[type=checkbox]:checked').count(), 2);
    await page.locator('[data-testid="piece-list"] .badge').first().waitFor(WAIT);
    // A piece name with markup is shown as text, never as HTML.
    assert.equal(await page.locator('[data-testid="piece-list"] b').count(), 0);
    assert.ok(await page.getByText('REAR DOOR <b>L</b>').count() >= 1);
    await page.screenshot({ path: path.join(shots, 'cut.png') });
  });

  let before;
  await step('change the selection and see the nest redraw', async () => {
    before = await nestAttrs(page, 'vehicle');
    await page.locator('input[data-piece="BACK GLASS"]').check();
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="nest-vehicle"] svg')?.dataset.pieces) === 3, null, WAIT);
    const after = await nestAttrs(page, 'vehicle');
    assert.ok(after.used > before.used, `used grows: ${before.used} -> ${after.used}`);
    // The 60 × 45 in back glass cannot fit a 40 in roll: drawn in the warning colour.
    await page.locator('[data-testid="nest-vehicle"] g.piece.overflow').first().waitFor(WAIT);
    await page.screenshot({ path: path.join(shots, 'cut-overflow.png') });
    await page.locator('input[data-piece="BACK GLASS"]').uncheck();
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="nest-vehicle"] svg')?.dataset.pieces) === 2, null, WAIT);
    assert.equal(await page.locator('[data-testid="nest-vehicle"] g.piece.overflow').count(), 0);
  });

  const piecesDrawn = (n) => page.waitForFunction((k) => Number(document.querySelector('[data-testid="nest-vehicle"] svg')?.dataset.pieces) === k, n, WAIT);
  const focused = () => page.evaluate(() => {
    const a = document.activeElement;
    return a ? (a.dataset.piece || a.dataset.kitId || a.tagName) : '';
  });

  await step('keyboard: ticking a piece or picking a kit keeps the focus on it', async () => {
    await page.focus('input[data-piece="BACK GLASS"]');
    await page.keyboard.press('Space');
    await piecesDrawn(3);
    assert.equal(await focused(), 'BACK GLASS', 'the redrawn checklist keeps the ticked box focused');
    await page.keyboard.press('Space');
    await piecesDrawn(2);
    assert.equal(await focused(), 'BACK GLASS');
    await page.focus(`[data-kit-id="${truck.id}"]`);
    const loaded = page.waitForResponse((r) => r.url().endsWith('/api/kit'), WAIT);
    await page.keyboard.press('Enter');
    await loaded;
    await page.waitForFunction(() => !document.querySelector('[data-testid="piece-list"]').hasAttribute('aria-busy'), null, WAIT);
    assert.equal(await focused(), truck.id, 'the redrawn kit list keeps the kit focused');
  });

  await step('a 20-piece kit: every checklist row shows whole, every name fits its piece', async () => {
    const { many } = server.fixtures;
    await page.fill('[data-testid="kit-search"]', '');
    await page.locator(`[data-kit-id="${many.id}"]`).click();
    await page.locator('[data-testid="piece-list"] input[data-piece="PANEL 20"]').waitFor(WAIT);
    await page.click('[data-testid="select-all"]');
    await piecesDrawn(20);
    const clipped = await page.evaluate(() => [...document.querySelectorAll('[data-testid="piece-list"] .piece-row')]
      .filter((r) => r.scrollHeight > r.clientHeight + 1).map((r) => r.textContent));
    assert.deepEqual(clipped, [], 'checklist rows squeezed over their badge and reason');
    const spilling = await page.evaluate(() => [...document.querySelectorAll('[data-testid="nest-vehicle"] g.piece')]
      .filter((g) => Number(g.querySelector('.piece-label').getAttribute('font-size')) > 0.6)
      .filter((g) => g.querySelector('.piece-label').getBBox().width > g.querySelector('path').getBBox().width + 1e-6)
      .map((g) => g.dataset.name));
    assert.deepEqual(spilling, [], 'piece names wider than their piece');
    await page.screenshot({ path: path.join(shots, 'cut-20-pieces.png') });
    await page.fill('[data-testid="kit-search"]', 'f-150 2021');
    await page.locator(`[data-kit-id="${truck.id}"]`).click();
    await piecesDrawn(2);
  });

  await step('add a 60 in roll and switch rolls; the nest width follows', async () => {
    await page.click('[data-tab="rolls"]');
    await page.locator('[data-roll-id]').first().waitFor(WAIT);
    const rollsBefore = await page.locator('[data-roll-id]').count();
    await page.click('text=Add a roll from the film catalog');
    const form = page.locator('form[aria-label="Add a roll"]');
    await form.locator('select[name=size]').selectOption('custom');
    await form.locator('input[name=width_in]').fill('60');
    await form.locator('input[name=length_ft]').fill('100');
    await form.locator('input[name=purchase_cost]').fill('900');
    await form.locator('button[type=submit]').click();
    await page.waitForFunction((n) => document.querySelectorAll('[data-roll-id]').length === n + 1, rollsBefore, WAIT);
    await page.screenshot({ path: path.join(shots, 'rolls.png'), fullPage: true });
    await page.click('[data-tab="cut"]');
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="nest-vehicle"] svg')?.dataset.rollWidth) === 60, null, WAIT);
    assert.match(await page.locator('#roll-chip').textContent(), /60 in/);
    // Back to the first roll: the width returns.
    await page.click('[data-tab="rolls"]');
    const first = page.locator('[data-roll-id]').first();
    await first.locator('[data-action="select"]').click();
    await page.click('[data-tab="cut"]');
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="nest-vehicle"] svg')?.dataset.rollWidth) !== 60, null, WAIT);
  });

  if (cupsQueue) {
    await step(`choose the cutter queue ${cupsQueue}`, async () => {
      await page.click('[data-tab="admin"]');
      const radio = page.locator(`input[name="plotter-queue"][value="${cupsQueue}"]`);
      await radio.waitFor(WAIT);
      await radio.check();
      await page.click('text=Save plotter settings');
      await page.getByText(`Cutter queue: ${cupsQueue}`).waitFor(WAIT);
    });
  }

  await step('cut and see the invoice', async () => {
    await page.click('[data-tab="cut"]');
    const contact = page.locator('.contact-card').first();
    await contact.locator('summary').click();
    await contact.locator('input[name=first]').fill('Dana');
    await contact.locator('input[name=last]').fill('Reyes');
    await page.click('[data-testid="cut-vehicle"]');
    const dlg = page.locator('dialog.dialog');
    await dlg.waitFor(WAIT);
    // REAR DOOR is not selected: the front rollups cut without a scale warning.
    assert.match(await dlg.textContent(), /Print queue:/);
    await page.screenshot({ path: path.join(shots, 'cut-confirm.png') });
    // While the cut waits on the print queue the header shows progress; at 960 px it neither
    // wraps the header taller (the tabs stick under it) nor pushes it wider than the window.
    const header = () => page.evaluate(() => {
      const t = document.querySelector('.topbar');
      return { height: t.offsetHeight, overflow: t.scrollWidth > t.clientWidth };
    });
    const idle = await header();
    let releaseCut;
    const cutHeld = new Promise((r) => { releaseCut = r; });
    await page.route('**/api/cut', async (route) => { await cutHeld; await route.continue(); });
    await dlg.getByRole('button', { name: 'Cut now' }).click();
    await page.locator('#progress').waitFor({ state: 'visible', timeout: 10000 });
    assert.match(await page.locator('#progress-label').textContent(), /print queue/);
    assert.deepEqual(await header(), idle, 'the header changed size while busy');
    await page.screenshot({ path: path.join(shots, 'cut-busy.png') });
    const cutDone = page.waitForResponse((r) => r.url().endsWith('/api/cut'), WAIT);
    releaseCut();
    await cutDone;
    await page.unroute('**/api/cut');
    const outcome = page.locator('[data-testid="outcome-vehicle"]');
    await outcome.locator('[data-testid="open-invoice"]').waitFor(WAIT);
    const text = await outcome.textContent();
    if (cupsQueue) assert.match(text, new RegExp(`Sent to the cutter: queue ${cupsQueue}`));
    else assert.match(text, /Sent to the cutter|Not sent to the cutter/);
    assert.match(text, /Film left on/);
    await page.screenshot({ path: path.join(shots, 'cut-outcome.png') });
    if (cupsQueue && process.env.VM_CUPS_DEVICES) {
      // The private scheduler's file device received the HP-GL program.
      const out = path.join(process.env.VM_CUPS_DEVICES, `${cupsQueue}.out`);
      const t = Date.now();
      while (!(fs.existsSync(out) && fs.readFileSync(out, 'latin1').includes('PD')) && Date.now() - t < 30000) {
        await new Promise((r) => setTimeout(r, 250));
      }
      assert.match(fs.readFileSync(out, 'latin1'), /^IN;/);
    }
    await page.click('[data-tab="estimate"]');
    await page.locator('[data-testid="estimate"] table.lines tbody tr').first().waitFor(WAIT);
    assert.match(await page.locator('[data-testid="estimate"]').textContent(), /Dana Reyes/);
    await page.screenshot({ path: path.join(shots, 'estimate.png'), fullPage: true });
    // The invoice page of the record.
    con.allow(/\/api\/window\/invoice/); // the native window route is absent in a browser-only build
    await page.click('[data-tab="cut"]');
    // Opening the invoice asks the program for a window first: the header shows it working.
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/api/window/invoice', async (route) => { await held; await route.continue(); });
    await outcome.locator('[data-testid="open-invoice"]').click();
    await page.locator('#progress').waitFor({ state: 'visible', timeout: 10000 });
    assert.match(await page.locator('#progress-label').textContent(), /Opening the invoice/);
    release();
    await page.waitForURL(/\/invoice(\.html)?\?id=EST-/, WAIT);
    await page.locator('[data-testid="invoice-summary"]').waitFor(WAIT);
    await page.unroute('**/api/window/invoice');
    assert.match(await page.locator('[data-testid="invoice-summary"]').textContent(), /Invoice EST-/);
    await page.screenshot({ path: path.join(shots, 'invoice.png') });
    await page.goto(`${server.url}/#cut`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
  });

  await step('test square', async () => {
    await page.fill('.test-square input', '1');
    await page.click('text=Cut test square');
    await page.locator('.sq-msg p').first().waitFor(WAIT);
    assert.match(await page.locator('.sq-msg').first().textContent(), /^1 in test square \(\d+ bytes\)/);
  });

  await step('run a flat-glass job', async () => {
    await page.click('[data-tab="glass"]');
    const form = page.locator('form[aria-label="Flat-glass job"]');
    await form.locator('select[name=kind]').selectOption('commercial');
    await form.locator('input[name=width_in]').fill('36');
    await form.locator('input[name=height_in]').fill('48');
    await form.locator('input[name=qty]').fill('3');
    await form.locator('button[type=submit]').click();
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="nest-glass"] svg')?.dataset.pieces) === 3, null, WAIT);
    assert.ok(await page.getByText('Commercial pane 1 (36×48 in)').count() >= 1);
    await page.screenshot({ path: path.join(shots, 'flat-glass.png') });
    // A refused size shows the back end's words.
    con.allow(/\/api\/arch-job/);
    await form.locator('input[name=width_in]').fill('0');
    await form.locator('button[type=submit]').click();
    await page.getByText('Width and height must be greater than zero (inches).').waitFor(WAIT);
  });

  await step('diagnose the plotter', async () => {
    await page.click('[data-tab="admin"]');
    await page.click('[data-testid="diagnose"]');
    const diag = page.locator('[data-testid="diagnosis"] ol.checks > li');
    await diag.first().waitFor(WAIT);
    assert.equal(await diag.count(), 3);
    await page.screenshot({ path: path.join(shots, 'admin.png'), fullPage: true });
  });

  await step('a plotter status refresh keeps an unsaved language and the focused queue', async () => {
    const card = page.locator('#admin-plotter');
    const lang = card.locator('select').first();
    const saved = await lang.inputValue();
    const other = saved === 'gpgl' ? 'hpgl' : 'gpgl';
    await lang.selectOption(other);
    await page.focus('#admin-plotter input[name="plotter-queue"][value=""]');
    // The header's poll redraws the section the same way; a script click leaves the focus put.
    await page.evaluate(() => [...document.querySelectorAll('#admin-plotter button')].find((b) => b.textContent === 'Refresh queues').click());
    await page.waitForFunction(() => [...document.querySelectorAll('#admin-plotter button')].some((b) => b.textContent === 'Refresh queues' && !b.disabled), null, WAIT);
    assert.equal(await lang.inputValue(), other, 'the unsaved language was reset by the refresh');
    assert.equal(await page.evaluate(() => document.activeElement.name === 'plotter-queue' && document.activeElement.value === ''), true, 'focus left the queue list');
    await lang.selectOption(saved);
  });

  await step('film catalog and pattern scale screens draw', async () => {
    await page.click('[data-tab="film"]');
    await page.locator('[data-testid="film-table"] tbody tr').first().waitFor(WAIT);
    await page.screenshot({ path: path.join(shots, 'film.png') });
    await page.click('[data-tab="admin"]');
    await page.locator('[data-testid="scale-table"] tbody tr').first().waitFor(WAIT);
  });

  await step('scale warning before a cut, then calibrate the piece in Admin', async () => {
    await page.click('[data-tab="cut"]');
    await page.locator(`[data-kit-id="${truck.id}"]`).click();
    await page.locator('input[data-piece="REAR DOOR <b>L</b>"]').check();
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="nest-vehicle"] svg')?.dataset.pieces) === 3, null, WAIT);
    await page.click('[data-testid="cut-vehicle"]');
    const dlg = page.locator('dialog.dialog');
    await dlg.waitFor(WAIT);
    assert.match(await dlg.textContent(), /Pattern scale not verified for: REAR DOOR <b>L<\/b>/);
    await page.keyboard.press('Escape'); // cancels: nothing is cut
    await dlg.waitFor({ state: 'detached', timeout: 10000 });
    await page.click('[data-tab="admin"]');
    const row = page.locator('[data-testid="scale-table"] tr[data-piece="REAR DOOR <b>L</b>"]');
    await row.waitFor(WAIT);
    await row.locator('[data-measure="w"]').fill('24.5');
    await row.locator('[data-measure="h"]').fill('18.2');
    await row.getByRole('button', { name: 'Calibrate' }).click();
    await page.locator('[data-testid="scale-table"] tr[data-piece="REAR DOOR <b>L</b>"] .badge', { hasText: 'Shop calibrated' }).waitFor(WAIT);
    await page.screenshot({ path: path.join(shots, 'admin-scale.png'), fullPage: true });
  });

  await step('weigh a roll', async () => {
    await page.click('[data-tab="rolls"]');
    const card = page.locator('[data-roll-id]').first();
    await card.locator('[data-action="weigh"]').click();
    const dlg = page.locator('dialog.dialog');
    await dlg.locator('input[name=grams]').fill('2500');
    await dlg.locator('input[name=core_weight_g]').fill('500');
    await dlg.getByRole('button', { name: 'Weigh' }).click();
    await page.locator('[data-weigh-for] .info-box').first().waitFor(WAIT);
    assert.match(await page.locator('[data-weigh-for] .info-box').first().textContent(), /ft left · method estimated from width and thickness/);
  });

  await step('screens opened from the address fill from the shop state', async () => {
    await page.goto('about:blank'); // a change of the hash alone would not load the page again
    await page.goto(`${server.url}/#admin`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    await page.locator('[data-testid="scale-table"] tbody tr').first().waitFor(WAIT);
    await page.goto('about:blank');
    await page.goto(`${server.url}/#rolls`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    await page.click('text=Add a roll from the film catalog');
    await page.waitForFunction(() => document.querySelectorAll('form[aria-label="Add a roll"] select[name=brand] option').length > 1, null, WAIT);
    await page.waitForFunction(() => document.querySelectorAll('form[aria-label="Add a roll"] select[name=technology] option').length > 0, null, WAIT);
  });

  await step('keyboard: arrow keys move between tabs', async () => {
    await page.focus('[data-tab="admin"]');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), 'estimate');
    assert.equal(await page.locator('#screen-estimate').isVisible(), true);
  });

  assert.deepEqual(con.errors, [], 'console errors');
} catch (e) {
  failed = true;
  console.error(e);
  console.error('--- server output ---');
  console.error(server.output().slice(-4000));
} finally {
  await browser.close();
  await server.stop();
}
process.exit(failed ? 1 : 0);
