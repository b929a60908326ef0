// Browser test of pattern updates and what's new, against the feed stand-in (scripts/peers/feed):
// the notes show once and not again; the header says the patterns are behind; the Update button
// shows the download's progress and the result in words; the new kits appear on the cut screen
// and the header then says up to date. Fails on any console error.
//
// usage: node updates.mjs <vellumark binary> <source root> <build folder>
// Exits 77 (skipped) without VM_FEED_URL.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, watchConsole, screensDir, step, reportFailure } from './lib.mjs';

const [binary, sourceRoot, buildDir] = process.argv.slice(2);
if (!binary || !sourceRoot || !buildDir) {
  console.error('usage: node updates.mjs <vellumark binary> <source root> <build folder>');
  process.exit(2);
}
const feed = process.env.VM_FEED_URL;
const ca = process.env.VM_FEED_CA;
if (!feed || !ca) {
  console.log('skipped: VM_FEED_URL is not set (scripts/peers/feed)');
  process.exit(77);
}
const shots = screensDir(buildDir);
const WAIT = { timeout: 60000 };

const server = await startServer({
  binary,
  sourceRoot,
  whatsNewSeen: false,
  // The kit files of this feed come slowly, so the progress can be seen.
  settings: { update_url: `${feed}/feed-slow/latest.json`, pattern_feed_url: `${feed}/none/latest.json` },
  prepare: ({ rootDir }) => fs.copyFileSync(ca, path.join(rootDir, 'cacert.pem')),
});
const browser = await launchBrowser(sourceRoot);
let failed = false;
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const con = watchConsole(page);
  page.setDefaultTimeout(60000);
  const dialog = page.locator('[data-testid="whats-new"]');
  const indicator = page.locator('[data-testid="update-indicator"]');

  await step("what's new shows once after the program changed", async () => {
    await page.goto(`${server.url}/`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    await dialog.waitFor({ state: 'visible', ...WAIT });
    assert.match(await dialog.locator('h2').textContent(), /^What's new in Vellumark \d/);
    assert.equal(await dialog.locator('.whats-new-list > li').count(), 28);
    assert.equal(await dialog.locator('.whats-new-coming > li').count(), 4);
    await page.screenshot({ path: path.join(shots, 'whats-new.png') });
    await dialog.getByRole('button', { name: 'Got it' }).click();
    await dialog.waitFor({ state: 'detached', ...WAIT });
    await page.waitForFunction(async (u) => (await (await fetch(`${u}/api/whats-new`)).json()).show === false, server.url, WAIT);
    await page.reload();
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    await page.waitForTimeout(300);
    assert.equal(await dialog.count(), 0, 'the notes of this version show only once');
  });

  await step('the header says the patterns are behind', async () => {
    await page.waitForSelector('[data-testid="update-indicator"][data-state="behind"]', WAIT);
    assert.equal(await indicator.textContent(), 'Patterns behind · 1 new kit');
    await page.locator('.topbar').screenshot({ path: path.join(shots, 'update-indicator-behind.png') });
    // The narrowest window keeps the header on one line.
    await page.setViewportSize({ width: 960, height: 640 });
    const bar = await page.locator('.topbar').boundingBox();
    assert.ok(bar.height < 80, `the header wraps at 960 px (${bar.height} px high)`);
    await page.locator('.topbar').screenshot({ path: path.join(shots, 'update-indicator-960.png') });
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await step('Update shows the progress, then the result in words', async () => {
    await indicator.click();
    const panel = page.locator('#update-dialog');
    await panel.waitFor({ state: 'visible', ...WAIT });
    assert.match(await panel.locator('[data-testid="update-body"]').textContent(), /Published2025\.07\.01/);
    await page.screenshot({ path: path.join(shots, 'update-panel.png') });
    await panel.locator('[data-testid="update-apply"]').click();
    const progress = panel.locator('[data-testid="update-progress"]');
    await page.waitForFunction(() => /Downloading the kit files \(1 of 2\) · \d/.test(document.querySelector('[data-testid="update-progress"]')?.textContent || ''), null, WAIT);
    assert.equal(await progress.isVisible(), true);
    await page.screenshot({ path: path.join(shots, 'update-progress.png') });
    const result = panel.locator('[data-testid="update-result"]');
    await result.getByText('Patterns updated (v2025.07.01) · 3 kit(s).').waitFor(WAIT);
    assert.equal(await progress.isVisible(), false);
    await page.waitForSelector('[data-testid="update-indicator"][data-state="current"]', WAIT);
    assert.equal(await indicator.textContent(), 'Patterns up to date');
    await page.screenshot({ path: path.join(shots, 'update-done.png') });
    await panel.getByRole('button', { name: 'Close' }).click();
  });

  await step('the published kits are on the cut screen', async () => {
    await page.click('[data-tab="cut"]');
    await page.locator('[data-testid="kit-list"]').getByText('2022 Honda Civic').waitFor(WAIT);
    await page.locator('[data-testid="kit-list"]').getByText('2023 Ford F-150').waitFor(WAIT);
    await page.screenshot({ path: path.join(shots, 'update-kits.png') });
  });

  assert.deepEqual(con.errors, [], 'console errors');
} catch (e) {
  failed = true;
  reportFailure(e, server);
} finally {
  await server.stop();
}

// A feed whose kit zip holds a path that climbs out of its folder.
if (!failed) {
  const bad = await startServer({
    binary,
    sourceRoot,
    settings: { update_url: `${feed}/feed-traversal/latest.json`, pattern_feed_url: `${feed}/none/latest.json` },
    prepare: ({ rootDir }) => fs.copyFileSync(ca, path.join(rootDir, 'cacert.pem')),
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const con = watchConsole(page);
    page.setDefaultTimeout(60000);
    await step('a refused update says why and leaves the kits as they were', async () => {
      await page.goto(`${bad.url}/`);
      await page.waitForSelector('body[data-ready="1"]', WAIT);
      await page.waitForSelector('[data-testid="update-indicator"][data-state="behind"]', WAIT);
      await page.evaluate(() => window.checkUpdates(true));
      const panel = page.locator('#update-dialog');
      await panel.waitFor({ state: 'visible', ...WAIT });
      await panel.locator('[data-testid="update-apply"]:not([disabled])').click();
      const box = panel.locator('[data-testid="update-result"] .error-box');
      await box.waitFor(WAIT);
      const said = await box.textContent();
      assert.match(said, /^The update did not go through: The kits zip \(kits_url\) was refused: its entry "kits\/\.\.\/\.\.\/evil\.txt" climbs out of its folder/);
      assert.match(said, /Nothing was changed\.$/);
      await page.screenshot({ path: path.join(shots, 'update-refused.png') });
      await page.waitForSelector('[data-testid="update-indicator"][data-state="behind"]', WAIT);
      const kits = await (await fetch(`${bad.url}/api/kits`)).json();
      assert.deepEqual(kits.kits.map((k) => k.id), Object.values(bad.fixtures).map((k) => k.id));
      assert.equal(fs.existsSync(path.join(bad.dataDir, 'kits')), false);
    });
    assert.deepEqual(con.errors, [], 'console errors');
  } catch (e) {
    failed = true;
    reportFailure(e, bad);
  } finally {
    await bad.stop();
  }
}
await browser.close();
process.exit(failed ? 1 : 0);
