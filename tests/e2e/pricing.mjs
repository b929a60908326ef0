// Browser test of the price book: a sedan's front doors priced with the default packages beside
// the pieces, the quote made an estimate with its lines, a package price changed on the Pricing
// screen (typing mistakes refused in words) and seen again on the Cut screen, and a quick
// invoice. Fails on any console error.
//
// usage: node pricing.mjs <vellumark binary> <source root> <build folder>
import assert from 'node:assert/strict';
import path from 'node:path';
import { startServer, launchBrowser, watchConsole, screensDir, step, reportFailure } from './lib.mjs';

const [binary, sourceRoot, buildDir] = process.argv.slice(2);
if (!binary || !sourceRoot || !buildDir) {
  console.error('usage: node pricing.mjs <vellumark binary> <source root> <build folder>');
  process.exit(2);
}
const shots = screensDir(buildDir);
const WAIT = { timeout: 60000 }; // an ASan build answers slowly

const rowsOf = (locator) => locator.evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));

const server = await startServer({ binary, sourceRoot });
const browser = await launchBrowser(sourceRoot);
let failed = false;
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  const page = await context.newPage();
  const con = watchConsole(page);
  page.setDefaultTimeout(60000);
  const { civic } = server.fixtures;
  const doors = page.locator('[data-testid="package-matches"] [data-package-id="default-front-doors"]');

  await step('the sedan\'s front doors are matched to the Front Side Doors package beside the pieces', async () => {
    await page.goto(`${server.url}/#cut`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    await page.click(`[data-kit-id="${civic.id}"]`);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="piece-list"] input[type=checkbox]:checked').length === 2, null, WAIT);
    await doors.waitFor(WAIT);
    assert.match(await doors.textContent(), /Front Side Doors\$150\.00LEFT FRONT ROLLUP \+ RIGHT FRONT ROLLUP/);
    assert.match(await page.locator('.match-card').textContent(), /Prices in Carbon/);
    await page.locator('.match-card').scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(shots, 'pricing-cut-matches.png') });
  });

  await step('the quote prices the job and becomes an estimate with its lines', async () => {
    await page.click('[data-tab="quote"]');
    const preview = page.locator('[data-testid="quote-preview"] tbody tr');
    await preview.first().waitFor(WAIT);
    assert.equal(await page.locator('[data-testid="quote-technology"]').inputValue(), 'carbon');
    assert.deepEqual(await rowsOf(preview), [['Carbon 5% — Front Side Doors (LEFT FRONT ROLLUP + RIGHT FRONT ROLLUP)', '$150.00']]);
    assert.equal(await page.locator('[data-testid="quote-total"]').textContent(), '$150.00');
    // With labor the preview adds the price book's labor line.
    await page.check('[data-testid="quote-labor"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="quote-total"]')?.textContent === '$225.00', null, WAIT);
    await page.uncheck('[data-testid="quote-labor"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="quote-total"]')?.textContent === '$150.00', null, WAIT);

    await page.click('[data-testid="make-estimate"]');
    const lines = page.locator('[data-testid="record-lines"] tbody tr');
    await lines.first().waitFor(WAIT);
    assert.deepEqual(await rowsOf(lines), [['Carbon 5% — Front Side Doors', '$150.00']]);
    assert.equal(await page.locator('[data-testid="record-total"]').textContent(), '$150.00');
    assert.match(await page.locator('[data-testid="quote-record"] h3').textContent(), /^Estimate EST-/);
    await page.screenshot({ path: path.join(shots, 'pricing-quote-estimate.png') });

    await page.click('[data-tab="estimate"]');
    const est = page.locator('[data-testid="estimate"] table.lines tbody tr');
    await est.first().waitFor(WAIT);
    assert.deepEqual((await rowsOf(est)).map((r) => [r[0], r[3]]), [['Carbon 5% — Front Side Doors', '$150.00']]);
  });

  await step('a package price is changed on the Pricing screen; typing mistakes are refused in words', async () => {
    await page.click('[data-tab="pricing"]');
    const row = page.locator('[data-testid="package-table"] tr[data-package-id="default-front-doors"]');
    await row.waitFor(WAIT);
    await row.locator('[data-testid="edit-package"]').click();
    const dlg = page.locator('dialog');
    const carbon = dlg.locator('input[name="price_carbon"]');
    assert.equal(await carbon.inputValue(), '150');
    for (const [typed, words] of [['abc', /The carbon price of Front Side Doors must be a number, such as 150/], ['-5', /cannot be negative/]]) {
      await carbon.fill(typed);
      await dlg.locator('button[type=submit]').click();
      const problem = dlg.locator('[data-testid="form-problem"]');
      await problem.waitFor(WAIT);
      assert.match(await problem.textContent(), words);
    }
    await page.screenshot({ path: path.join(shots, 'pricing-package-refused.png') });
    await carbon.fill('175');
    await dlg.locator('button[type=submit]').click();
    await page.waitForFunction(() => !document.querySelector('dialog'), null, WAIT);
    await page.waitForFunction(() => {
      const tr = document.querySelector('[data-testid="package-table"] tr[data-package-id="default-front-doors"]');
      return tr && tr.textContent.includes('$175.00');
    }, null, WAIT);

    // The labor charge: a negative one is refused, a good one saved.
    const labor = page.locator('[data-testid="price-book"] input[name="labor"]');
    await labor.fill('-3');
    await page.click('[data-testid="save-rates"]');
    await page.getByText('The install labor charge cannot be negative').waitFor(WAIT);
    await labor.fill('95');
    await page.click('[data-testid="save-rates"]');
    await page.getByText('Prices saved.').waitFor(WAIT);
    await page.screenshot({ path: path.join(shots, 'pricing-price-book.png'), fullPage: true });
  });

  await step('the Cut screen prices the doors at the new price, and a quick invoice writes a draft', async () => {
    await page.click('[data-tab="cut"]');
    await page.waitForFunction(() => {
      const li = document.querySelector('[data-testid="package-matches"] [data-package-id="default-front-doors"]');
      return li && li.textContent.includes('$175.00');
    }, null, WAIT);

    await page.click('[data-tab="quote"]');
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="quick-package"] option')].some((o) => o.value === 'default-back-glass'), null, WAIT);
    await page.selectOption('[data-testid="quick-package"]', 'default-back-glass');
    await page.waitForFunction(() => /Back Glass: \$200\.00 = \$200\.00/.test(document.querySelector('[data-testid="quick-price"]').textContent), null, WAIT);
    await page.click('[data-testid="make-quick-invoice"]');
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="record-lines"] td')].some((td) => td.textContent === 'Carbon 5% — Back Glass'), null, WAIT);
    await page.screenshot({ path: path.join(shots, 'pricing-quick-invoice.png'), fullPage: true });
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
