// Browser test of the shop floor: open the app, pick a kit, change the selection and see the
// nest redraw, switch the roll and see the width change, cut and see the invoice, run a
// flat-glass job, diagnose the plotter. Fails on any console error, so a request that fails
// (a route this build does not have) fails the test too.
//
// usage: node shop_floor.mjs <vellumark binary> <source root> <build folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, watchConsole, screensDir, step, reportFailure } from './lib.mjs';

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

// Requests to paths matching `re`, as they leave the page.
function recordRequests(page, re) {
  const seen = [];
  const fn = (req) => { if (re.test(new URL(req.url()).pathname)) seen.push(req); };
  page.on('request', fn);
  return { seen, stop: () => page.off('request', fn) };
}

// The scale words agree: a ticked piece whose badge says "Needs calibration" is named in the
// confirmation, which then never says that all scales are verified.
async function assertScaleWordsAgree(page, dlg) {
  const needs = await page.evaluate(() => [...document.querySelectorAll('[data-testid="piece-list"] .piece-row')]
    .filter((r) => r.querySelector('input[type=checkbox]').checked && /Needs calibration/.test(r.querySelector('.badge')?.textContent || ''))
    .map((r) => r.querySelector('.piece-name').textContent));
  const said = await dlg.textContent();
  if (needs.length) assert.doesNotMatch(said, /All pattern scales are verified/);
  for (const n of needs) assert.ok(said.includes(n), `the confirmation does not name ${n}`);
  return needs;
}

// A record in the older form: `description` and `unit_price` for the line keys, a line without
// quantity or price. It is the newest record, so the shop opens with it as the current estimate.
const LEGACY_RECORD = {
  id: 'EST-20250303-143000', status: 'open', doc_kind: 'invoice',
  created: '2025-03-03T14:30:00-05:00', updated: '2025-03-03T14:30:00-05:00',
  customer: 'Olive Older', contact: { first: 'Olive', last: 'Older', business: '', email: '', phone: '', address: '', vin: '' },
  vehicle: '2018 Sample Coupe', pieces: [], roll_id: 'ROLL-001', film: 'Window Tint', used_ft: 1.5, remaining_ft: 98.5,
  line_items: [
    { description: 'Windshield strip (old record)', qty: 2, unit_price: 40.0, amount: 80.0 },
    { desc: 'Install labor', amount: 60.0 },
  ],
  discount: 0, subtotal: 140.0, tax_rate: 0, tax_amount: 0, total: 140.0,
};

const server = await startServer({ binary, sourceRoot, seedEstimates: [LEGACY_RECORD] });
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

  await step('estimate lines show Qty and Price, from the record keys and the older ones', async () => {
    await page.click('[data-tab="estimate"]');
    const rows = page.locator('[data-testid="estimate"] table.lines tbody tr');
    await rows.first().waitFor(WAIT);
    const cells = await rows.evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
    assert.deepEqual(cells, [
      ['Windshield strip (old record)', '2', '$40.00', '$80.00'],
      ['Install labor', '1', '$60.00', '$60.00'],
    ]);
    const all = await page.locator('[data-testid="estimate"]').textContent();
    assert.match(all, /Mar 3, 2025, 2:30 PM/, 'the date as a person reads it');
    assert.match(all, /\$140\.00/);
    await page.screenshot({ path: path.join(shots, 'estimate-old-record.png') });
    // The demo seed writes its lines with the record's keys.
    const seedDir = path.join(sourceRoot, 'resources', 'demo_seed', 'estimates');
    for (const f of fs.readdirSync(seedDir).filter((n) => n.endsWith('.json'))) {
      for (const line of JSON.parse(fs.readFileSync(path.join(seedDir, f), 'utf8')).line_items) {
        assert.deepEqual(Object.keys(line).filter((k) => !['desc', 'amount', 'qty', 'price'].includes(k)), [], `${f}: ${JSON.stringify(line)}`);
        assert.equal(typeof line.desc, 'string');
      }
    }
    await page.click('[data-tab="cut"]');
  });

  await step('the invoice page opens a record that is not the current estimate, and a missing one', async () => {
    const inv = await context.newPage();
    const invCon = watchConsole(inv);
    // A missing record is answered 404 by the record route, which the browser notes.
    invCon.allow(/api\/invoices\/get\?id=EST-19990101-000000/);
    await inv.goto(`${server.url}/invoice.html?id=EST-20250301-090509`);
    await inv.waitForSelector('body[data-ready="1"]', WAIT);
    const summary = await inv.locator('[data-testid="invoice-summary"]').textContent();
    for (const want of ['Invoice EST-20250301-090509', 'Dana Demo', '2021 Sample Sedan', '$274.00', 'Mar 1, 2025, 9:05 AM']) {
      assert.ok(summary.includes(want), `${want} in ${summary}`);
    }
    // Its document shows at once, without making it the current estimate.
    await inv.frameLocator('[data-testid="invoice-doc"]').getByText('Window tint (demo)').waitFor(WAIT);
    await inv.screenshot({ path: path.join(shots, 'invoice-not-current.png') });
    await inv.goto(`${server.url}/invoice.html?id=EST-19990101-000000`);
    await inv.waitForSelector('body[data-ready="1"]', WAIT);
    assert.match(await inv.locator('[data-testid="invoice-missing"]').textContent(), /Invoice not found/);
    assert.deepEqual(invCon.errors, [], 'console errors on the invoice page');
    await inv.close();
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
    // The confirmation names the piece that sticks out and keeps "Cut now" off.
    const cuts = recordRequests(page, /^\/api\/cut$/);
    await page.click('[data-testid="cut-vehicle"]');
    const dlg = page.locator('dialog.dialog');
    await dlg.locator('[data-testid="cut-overflow"]').waitFor(WAIT);
    assert.match(await dlg.locator('[data-testid="cut-overflow"]').textContent(), /Sticks out of the 40 in roll: BACK GLASS/);
    const cutNow = dlg.getByRole('button', { name: 'Cut now' });
    assert.equal(await cutNow.isDisabled(), true, 'Cut now is on while a piece sticks out');
    await cutNow.click({ force: true }); // a press on the greyed button does nothing
    assert.equal(await dlg.isVisible(), true);
    await page.screenshot({ path: path.join(shots, 'cut-confirm-overflow.png') });
    // Leaving the piece out from the dialog re-nests the job and turns "Cut now" on.
    await dlg.locator('[data-testid="leave-out-overflow"]').click();
    await dlg.locator('[data-testid="cut-overflow"]').waitFor({ state: 'detached', timeout: 60000 });
    await page.waitForFunction(() => [...document.querySelectorAll('dialog.dialog button')].some((b) => b.textContent === 'Cut now' && !b.disabled), null, WAIT);
    assert.equal(await page.locator('input[data-piece="BACK GLASS"]').isChecked(), false, 'the checklist follows');
    await dlg.getByRole('button', { name: 'Cancel' }).click();
    await dlg.waitFor({ state: 'detached', timeout: 10000 });
    cuts.stop();
    assert.equal(cuts.seen.length, 0, 'nothing was cut');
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

  await step('a piece that sticks out: a wider roll chosen from the confirmation turns "Cut now" on', async () => {
    await page.locator('input[data-piece="BACK GLASS"]').check();
    await page.locator('[data-testid="nest-vehicle"] g.piece.overflow').first().waitFor(WAIT);
    const activeBefore = await page.evaluate(() => document.getElementById('roll-chip').title);
    await page.click('[data-testid="cut-vehicle"]');
    const dlg = page.locator('dialog.dialog');
    const wider = dlg.locator('[data-testid="use-wider-roll"]');
    await wider.first().waitFor(WAIT);
    assert.equal(await wider.count(), 1, 'only the 60 in roll can take the back glass');
    assert.match(await wider.textContent(), /60 in/);
    assert.equal(await dlg.getByRole('button', { name: 'Cut now' }).isDisabled(), true);
    await wider.click();
    await page.waitForFunction(() => [...document.querySelectorAll('dialog.dialog button')].some((b) => b.textContent === 'Cut now' && !b.disabled), null, WAIT);
    assert.equal(await dlg.locator('[data-testid="cut-overflow"]').count(), 0);
    assert.match(await dlg.textContent(), /60 in roll/);
    await dlg.getByRole('button', { name: 'Cancel' }).click();
    await dlg.waitFor({ state: 'detached', timeout: 10000 });
    // Back to the 40 in roll and the two rollups for the cut below.
    await page.click('[data-tab="rolls"]');
    await page.locator('[data-roll-id]').first().locator('[data-action="select"]').click();
    await page.waitForFunction((t) => document.getElementById('roll-chip').title === t, activeBefore, WAIT);
    await page.click('[data-tab="cut"]');
    await page.locator('input[data-piece="BACK GLASS"]').uncheck();
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="nest-vehicle"] svg')?.dataset.pieces) === 2, null, WAIT);
  });

  await step('front rollups that need calibration are never called verified', async () => {
    const { civic } = server.fixtures;
    await page.fill('[data-testid="kit-search"]', 'civic');
    await page.locator(`[data-kit-id="${civic.id}"]`).click();
    // The kit is the job once its own pieces are listed (the last kit's badges look the same).
    await page.locator(`[data-kit-id="${civic.id}"][aria-selected="true"]`).waitFor(WAIT);
    await page.locator('input[data-piece="LEFT FRONT ROLLUP"]').waitFor(WAIT);
    await page.locator('[data-testid="piece-list"] .badge', { hasText: 'Needs calibration' }).first().waitFor(WAIT);
    await page.click('[data-testid="select-all"]');
    await piecesDrawn(2);
    await page.click('[data-testid="cut-vehicle"]');
    const dlg = page.locator('dialog.dialog');
    await dlg.waitFor(WAIT);
    const needs = await assertScaleWordsAgree(page, dlg);
    assert.deepEqual(needs, ['LEFT FRONT ROLLUP', 'RIGHT FRONT ROLLUP']);
    assert.match(await dlg.locator('[data-testid="scale-source"]').textContent(), /Not calibrated, cut at the pattern file’s own scale: LEFT FRONT ROLLUP, RIGHT FRONT ROLLUP/);
    assert.equal(await dlg.locator('[data-testid="scale-unverified"]').count(), 0, 'the cut gives no warning for them');
    await page.screenshot({ path: path.join(shots, 'cut-confirm-source-scale.png') });
    await dlg.getByRole('button', { name: 'Cancel' }).click();
    await dlg.waitFor({ state: 'detached', timeout: 10000 });
    await page.fill('[data-testid="kit-search"]', 'f-150 2021');
    await page.locator(`[data-kit-id="${truck.id}"]`).click();
    await piecesDrawn(2);
  });

  if (cupsQueue) {
    await step(`choose the cutter queue ${cupsQueue}`, async () => {
      await page.click('[data-tab="admin"]');
      const radio = page.locator(`input[name="plotter-queue"][value="${cupsQueue}"]`);
      await radio.waitFor(WAIT);
      await radio.check();
      await page.click('text=Save plotter settings');
      await page.locator('#admin-plotter .info-box', { hasText: `Cutter queue: ${cupsQueue}` }).waitFor(WAIT);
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
    // REAR DOOR is not selected: the front rollups, drawn in inches, are verified.
    assert.match(await dlg.textContent(), /Print queue:/);
    assert.deepEqual(await assertScaleWordsAgree(page, dlg), []);
    await dlg.locator('[data-testid="scale-verified"]').waitFor(WAIT);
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
    // At 1366 px the progress words show whole, and the header keeps one line.
    await page.setViewportSize({ width: 1366, height: 768 });
    const wide = await page.evaluate(() => {
      const l = document.getElementById('progress-label');
      const t = document.querySelector('.topbar');
      return { clipped: l.scrollWidth > l.clientWidth + 1, shown: l.getBoundingClientRect().width > 0, height: t.offsetHeight, overflow: t.scrollWidth > t.clientWidth };
    });
    await page.screenshot({ path: path.join(shots, 'cut-busy-1366.png') });
    assert.deepEqual(wide, { clipped: false, shown: true, height: idle.height, overflow: false }, 'the progress text at 1366 px');
    await page.setViewportSize({ width: 960, height: 640 });
    const cutDone = page.waitForResponse((r) => r.url().endsWith('/api/cut'), WAIT);
    releaseCut();
    await cutDone;
    await page.unroute('**/api/cut');
    const outcome = page.locator('[data-testid="outcome-vehicle"]');
    await outcome.locator('[data-testid="cut-sent"], [data-testid="cut-not-sent"]').first().waitFor(WAIT);
    if (!cupsQueue && await outcome.locator('[data-testid="cut-not-sent"]').count()) {
      // No scheduler here: nothing was recorded; the shop records the cut by hand.
      await outcome.locator('[data-testid="cut-record"]').click();
      await dlg.getByRole('button', { name: 'Record as cut' }).click();
    }
    await outcome.locator('[data-testid="open-invoice"]').waitFor(WAIT);
    const text = await outcome.textContent();
    if (cupsQueue) assert.match(text, new RegExp(`Sent to the cutter: queue ${cupsQueue}`));
    else assert.match(text, /Sent to the cutter|Recorded as cut/);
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
    // A development run has no native window: the invoice opens in a new tab, and no request
    // asks for a window (a failed one would show as a console error).
    await page.click('[data-tab="cut"]');
    const windows = recordRequests(page, /^\/api\/window\//);
    const [tab] = await Promise.all([context.waitForEvent('page', WAIT), outcome.locator('[data-testid="open-invoice"]').click()]);
    const tabCon = watchConsole(tab);
    await tab.waitForURL(/\/invoice(\.html)?\?id=EST-/, WAIT);
    await tab.locator('[data-testid="invoice-summary"]').waitFor(WAIT);
    assert.match(await tab.locator('[data-testid="invoice-summary"]').textContent(), /Invoice EST-/);
    assert.match(page.url(), /#cut$/, 'the shop screen stays where it was');
    await tab.screenshot({ path: path.join(shots, 'invoice.png') });
    await tab.close();
    assert.deepEqual(tabCon.errors, []);
    windows.stop();
    assert.equal(windows.seen.length, 0, 'no window request in a browser');
    // Inside the desktop program the shell marks the page and the invoice gets a native window.
    await page.evaluate(() => { window.__vellumarkNativeShell = true; });
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/api/window/invoice', async (route) => {
      await held;
      await route.fulfill({ contentType: 'application/json', body: '{"ok": true, "native": true}' });
    });
    const asked = page.waitForRequest((r) => r.url().endsWith('/api/window/invoice'), WAIT);
    await outcome.locator('[data-testid="open-invoice"]').click();
    assert.match((await asked).postData(), /"id":"EST-/);
    await page.locator('#progress').waitFor({ state: 'visible', timeout: 10000 });
    assert.match(await page.locator('#progress-label').textContent(), /Opening the invoice/);
    release();
    await page.locator('#progress').waitFor({ state: 'hidden', timeout: 10000 });
    assert.equal(context.pages().length, 1, 'a native window, no tab');
    await page.unroute('**/api/window/invoice');
    await page.evaluate(() => { delete window.__vellumarkNativeShell; });
  });

  await step('test square sides as typed: numbers go out, anything else is refused in words', async () => {
    const input = page.locator('[data-testid="square-size-vehicle"]');
    const msg = page.locator('.sq-msg').first();
    const program = path.join(server.dataDir, 'test-square.plt');
    // [typed, the side sent or null for nothing sent, the words shown, a corner the program must hold]
    const cases = [
      ['1', 1, /^1 in test square \(\d+ bytes\): (sent to|not sent)/, '1524,1524'],
      ['0', 0, /^Bare frame, no square \(side 0\)/, null],
      ['0.5', 0.5, /^0\.5 in test square/, '1016,1016'],
      ['1,5', 1.5, /^1\.5 in test square/, '2032,2032'],
      [' 2 ', 2, /^2 in test square/, '2540,2540'],
      ['abc', null, /Test square: The test square side must be a number, such as 0\.5 \(“abc” is not\)\./, null],
      ['', null, /Test square: The test square side is empty\. Type a number\./, null],
      ['-2', null, /cannot be negative/, null],
      ['1,500', null, /“1,500” is unclear: type 1500 or 1\.500/, null],
      ['0,500', 0.5, /^0\.5 in test square/, '1016,1016'],
    ];
    for (const [typed, side, words, corner] of cases) {
      const sent = recordRequests(page, /^\/api\/test-square$/);
      await input.fill(typed);
      const reply = side === null ? null : page.waitForResponse((r) => r.url().endsWith('/api/test-square'), WAIT);
      await page.click('text=Cut test square');
      if (reply) await reply;
      await page.waitForFunction((re) => new RegExp(re).test(document.querySelector('.sq-msg').textContent), words.source, WAIT);
      sent.stop();
      assert.match(await msg.textContent(), words, `typed ${JSON.stringify(typed)}`);
      if (side === null) {
        assert.equal(sent.seen.length, 0, `typed ${JSON.stringify(typed)}: nothing may be sent`);
        assert.equal(await input.getAttribute('aria-invalid'), 'true');
      } else {
        assert.deepEqual(sent.seen.map((r) => r.postDataJSON()), [{ size: side }], `typed ${JSON.stringify(typed)}`);
        if (cupsQueue) assert.match(await msg.textContent(), new RegExp(`: sent to ${cupsQueue}$`));
        if (corner) assert.ok(fs.readFileSync(program, 'latin1').includes(corner), `typed ${JSON.stringify(typed)}: ${fs.readFileSync(program, 'latin1')}`);
      }
      if (typed === 'abc') await page.screenshot({ path: path.join(shots, 'test-square-refused.png') });
    }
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

  await step('weighing in kilograms and pounds; a reading that empties or halves the roll asks first', async () => {
    await page.click('[data-tab="rolls"]');
    const card = page.locator('[data-roll-id]').last(); // the 60 in roll: 100 ft, no core weight yet
    const left = () => card.locator('.roll-left').textContent();
    assert.equal(await left(), '100 ft left');
    const dlg = page.locator('dialog.dialog');
    const weigh = async (unit, fill) => {
      await card.locator('[data-action="weigh"]').click();
      await dlg.locator('select[name=weight_unit]').selectOption(unit);
      for (const [name, value] of Object.entries(fill)) await dlg.locator(`input[name=${name}]`).fill(value);
      await dlg.getByRole('button', { name: 'Weigh' }).click();
    };
    const weighs = recordRequests(page, /^\/api\/rolls\/weigh$/);
    // 2,5 kg with a 0,5 kg core: 2000 g of 2 mil film at 32.564 g/ft, 61.42 ft. No question.
    await card.locator('[data-action="weigh"]').click();
    await dlg.locator('select[name=weight_unit]').selectOption('kg');
    await dlg.locator('input[name=grams]').fill('2,5');
    await dlg.locator('input[name=core_weight_g]').fill('0,5');
    await page.screenshot({ path: path.join(shots, 'weigh-kg.png') });
    await dlg.getByRole('button', { name: 'Weigh' }).click();
    await page.waitForFunction(() => /61\.42 ft left/.test(document.querySelector('[data-roll-id]:last-child .roll-left')?.textContent || ''), null, WAIT);
    assert.deepEqual(weighs.seen.map((r) => r.postDataJSON()).map(({ grams, core_weight_g }) => ({ grams, core_weight_g })), [{ grams: 2500, core_weight_g: 500 }]);
    // The core kept on the roll shows in the chosen unit.
    await card.locator('[data-action="weigh"]').click();
    await dlg.locator('select[name=weight_unit]').selectOption('lb');
    assert.equal(await dlg.locator('input[name=core_weight_g]').inputValue(), '1.102');
    assert.match(await dlg.textContent(), /Empty core \(lb\)/);
    await dlg.getByRole('button', { name: 'Cancel' }).click();
    // 1 lb is less than the core: the roll would read 0 ft. The question comes first; "Don't
    // save" sends nothing.
    await weigh('lb', { grams: '1' });
    const question = page.locator('[data-testid="weigh-question"]');
    await question.waitFor(WAIT);
    assert.match(await question.textContent(), /This weighing empties the roll: 61\.42 ft now, 0 ft after\./);
    assert.match(await question.textContent(), /You entered 1 lb \(453\.6 g\)/);
    await page.screenshot({ path: path.join(shots, 'weigh-question.png') });
    await dlg.getByRole('button', { name: 'Don’t save' }).click();
    await page.locator('[data-testid="weigh-not-saved"]').waitFor(WAIT);
    assert.equal(weighs.seen.length, 1, 'nothing was sent');
    assert.equal(await left(), '61.42 ft left');
    // 3 lb takes more than half: asked, then saved as answered.
    await weigh('lb', { grams: '3' });
    await question.waitFor(WAIT);
    assert.match(await question.textContent(), /more than half of the roll: 61\.42 ft now, 26\.43 ft after/);
    await dlg.getByRole('button', { name: 'Save 26.43 ft' }).click();
    await page.waitForFunction(() => /26\.43 ft left/.test(document.querySelector('[data-roll-id]:last-child .roll-left')?.textContent || ''), null, WAIT);
    assert.equal(weighs.seen.at(-1).postDataJSON().grams, 1360.777);
    // Letters never go out as a weight.
    await weigh('g', { grams: 'abc' });
    await dlg.locator('[data-testid="form-problem"]').waitFor(WAIT);
    assert.match(await dlg.locator('[data-testid="form-problem"]').textContent(), /The weight on the scale must be a number/);
    await dlg.getByRole('button', { name: 'Cancel' }).click();
    weighs.stop();
    assert.equal(weighs.seen.length, 2);
  });

  await step('plotter settings: the save says what was stored and which value was replaced', async () => {
    await page.click('[data-tab="admin"]');
    const card = page.locator('#admin-plotter');
    const units = card.locator('input[name=units_per_inch]');
    const stored = async () => (await (await fetch(`${server.url}/api/plotter`)).json()).plotter.units_per_inch;
    // [typed, stored, the replacement said, or null for none]
    const cases = [
      ['abc', 1016, /units per inch “abc” is not a whole number above 0, so the default 1016 was stored\./],
      ['2032', 2032, null],
      ['1016.9', 1016, /units per inch “1016\.9” was stored as the whole number 1016\./],
      ['', 1016, /units per inch was left blank, so the default 1016 was stored\./],
      ['1016', 1016, null],
    ];
    for (const [typed, want, said] of cases) {
      await units.fill(typed);
      const saved = page.waitForResponse((r) => r.url().endsWith('/api/plotter') && r.request().method() === 'POST', WAIT);
      await card.getByRole('button', { name: 'Save plotter settings' }).click();
      await saved;
      await card.locator('.info-box', { hasText: 'Saved.' }).waitFor(WAIT);
      assert.match(await card.locator('.info-box').textContent(), new RegExp(`${want} units per inch`));
      const replaced = card.locator('[data-testid="plotter-replaced"]');
      if (said) assert.match(await replaced.textContent(), said, `typed ${JSON.stringify(typed)}`);
      else assert.equal(await replaced.count(), 0, `typed ${JSON.stringify(typed)}`);
      assert.equal(await units.inputValue(), String(want));
      assert.equal(await stored(), want);
      if (typed === 'abc') await page.screenshot({ path: path.join(shots, 'admin-plotter-replaced.png') });
    }
  });

  await step('cutter controls: refused out of range, saved, and the knife path drawn over the nest', async () => {
    await page.click('[data-tab="admin"]');
    const card = page.locator('#admin-plotter');
    const plotter = async () => (await (await fetch(`${server.url}/api/plotter`)).json()).plotter;
    await card.locator('[data-control="velocity_cm_s"]').fill('200');
    await card.getByRole('button', { name: 'Save plotter settings' }).click();
    await card.locator('.error-box', { hasText: 'whole number from 1 to 100' }).waitFor(WAIT);
    assert.equal((await plotter()).velocity_cm_s, undefined, 'nothing sent');
    await card.locator('[data-control="velocity_cm_s"]').fill('20');
    await card.locator('[data-control="blade_offset_in"]').fill('0,015');
    await card.locator('[data-control="optimize_order"]').check();
    const saved = page.waitForResponse((r) => r.url().endsWith('/api/plotter') && r.request().method() === 'POST', WAIT);
    await card.getByRole('button', { name: 'Save plotter settings' }).click();
    await saved;
    const p = await plotter();
    assert.equal(p.velocity_cm_s, 20);
    assert.equal(p.blade_offset_in, 0.015);
    assert.equal(p.optimize_order, true);
    await page.screenshot({ path: path.join(shots, 'admin-cutter-controls.png') });
    await page.click('[data-tab="cut"]');
    await page.locator('[data-testid="knife-path-toggle-vehicle"]').check();
    await page.locator('[data-testid="nest-vehicle"] [data-testid="knife-path"] .knife-travel').first().waitFor(WAIT);
    await page.screenshot({ path: path.join(shots, 'cut-knife-path.png') });
    await page.locator('[data-testid="knife-path-toggle-vehicle"]').uncheck();
    // Back to the plain program for the steps after this one.
    await fetch(`${server.url}/api/plotter`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ velocity_cm_s: 0, blade_offset_in: 0, optimize_order: false }) });
  });

  await step('a roll card holds its usage table at 1366 and 960 px', async () => {
    for (const width of [1366, 960]) {
      await page.setViewportSize({ width, height: width === 1366 ? 768 : 640 });
      await page.click('[data-tab="rolls"]');
      const card = page.locator('[data-roll-id]').first();
      await card.locator('details.usage summary').click();
      await card.locator('.usage-table tbody tr').first().waitFor(WAIT);
      const fit = await card.evaluate((c) => {
        const box = c.getBoundingClientRect();
        const wrap = c.querySelector('.usage-wrap').getBoundingClientRect();
        const w = c.querySelector('.usage-wrap');
        return {
          inside: wrap.right <= box.right + 0.5 && wrap.left >= box.left - 0.5,
          cardOverflow: c.scrollWidth > c.clientWidth,
          tableScrolls: w.scrollWidth > w.clientWidth,
        };
      });
      assert.deepEqual(fit, { inside: true, cardOverflow: false, tableScrolls: false }, `at ${width} px`);
      const [when, job] = await card.locator('.usage-table tbody tr').first().locator('td').allTextContents();
      assert.match(when, /^[A-Z][a-z]{2} \d{1,2}, \d{4} \d{1,2}:\d{2} [AP]M$/);
      assert.match(job, /^EST-\d{8}-\d{6}\S* Dana Reyes · 2021 Ford F-150$/);
      await page.screenshot({ path: path.join(shots, `rolls-usage-${width}.png`), fullPage: true });
      await card.locator('details.usage summary').click();
    }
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
  reportFailure(e, server);
} finally {
  await browser.close();
  await server.stop();
}
process.exit(failed ? 1 : 0);
