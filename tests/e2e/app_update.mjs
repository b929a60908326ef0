// Browser test of the program's own update against the feed stand-in (scripts/peers/feed): the
// header pill offers the new version; the Admin screen says what Install does on Linux, shows
// the download's progress, then the package downloaded and checked; Install hands it to the
// desktop's installer (a stand-in xdg-open on PATH that records its argument); a package that
// fails its checksum is refused in words and nothing is left to install. Fails on any console
// error.
//
// usage: node app_update.mjs <vellumark binary> <source root> <build folder>
// Exits 77 (skipped) without VM_FEED_URL.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer, launchBrowser, watchConsole, screensDir, step, reportFailure } from './lib.mjs';

const [binary, sourceRoot, buildDir] = process.argv.slice(2);
if (!binary || !sourceRoot || !buildDir) {
  console.error('usage: node app_update.mjs <vellumark binary> <source root> <build folder>');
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

// xdg-open stand-in: records what it was asked to open, opens nothing.
const tools = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumark-e2e-xdg-'));
const opened = path.join(tools, 'opened.log');
fs.writeFileSync(path.join(tools, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`, { mode: 0o755 });

function serverFor(manifest) {
  return startServer({
    binary,
    sourceRoot,
    settings: { update_url: `${feed}/${manifest}`, pattern_feed_url: `${feed}/none/latest.json` },
    prepare: ({ rootDir }) => fs.copyFileSync(ca, path.join(rootDir, 'cacert.pem')),
    env: { PATH: `${tools}:${process.env.PATH}` },
  });
}

const browser = await launchBrowser(sourceRoot);
let failed = false;
// The package comes slowly, so its progress can be seen.
const server = await serverFor('app-slow/version.json');
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const con = watchConsole(page);
  page.setDefaultTimeout(60000);
  const pill = page.locator('[data-testid="app-update-indicator"]');
  const card = page.locator('[data-testid="app-update"]');
  const result = card.locator('[data-testid="app-update-result"]');

  await step('the header offers the new program version', async () => {
    await page.goto(`${server.url}/`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    await pill.waitFor({ state: 'visible', ...WAIT });
    assert.equal(await pill.textContent(), 'Update 0.11.0');
    assert.equal(await pill.getAttribute('title'), 'Vellumark 0.11.0 available');
    await page.locator('.topbar').screenshot({ path: path.join(shots, 'app-update-pill.png') });
  });

  await step('the Admin screen says what Install does on Linux', async () => {
    await pill.click();
    await card.waitFor({ state: 'visible', ...WAIT });
    await card.locator('[data-testid="app-update-state"]').getByText('Vellumark 0.11.0 available').waitFor(WAIT);
    const lines = await card.locator('[data-testid="app-update-lines"]').textContent();
    assert.match(lines, /This program0\.10\.72/);
    assert.match(lines, /Published0\.11\.0/);
    assert.match(lines, /checked against its published checksum/);
    assert.match(await card.textContent(), /Faster nesting and a new invoice layout\./);
    const hint = await card.locator('[data-testid="app-update-hint"]').textContent();
    assert.match(hint, /^What Install does on this computer: Install opens the downloaded Debian package in your system's software installer/);
    assert.equal(await card.locator('[data-testid="app-update-install"]').isVisible(), false);
    await card.scrollIntoViewIfNeeded();
    await card.screenshot({ path: path.join(shots, 'app-update-available.png') });
  });

  await step('Download shows its progress, then the package checked and waiting', async () => {
    await card.locator('[data-testid="app-update-download"]').click();
    const progress = card.locator('[data-testid="app-update-progress"]');
    await page.waitForFunction(() => /Downloading Vellumark 0\.11\.0 · \d+ KB of 16 KB/.test(document.querySelector('[data-testid="app-update-progress"]')?.textContent || ''), null, WAIT);
    assert.equal(await progress.isVisible(), true);
    await card.screenshot({ path: path.join(shots, 'app-update-progress.png') });
    await result.getByText("Downloaded Vellumark 0.11.0 and checked it against its published checksum. Press Install to open it in your system's software installer.").waitFor(WAIT);
    assert.equal(await progress.isVisible(), false);
    await card.locator('[data-testid="app-update-state"]').getByText('Vellumark 0.11.0 downloaded, ready to install').waitFor(WAIT);
    assert.match(await card.locator('[data-testid="app-update-lines"]').textContent(), /DownloadedVellumark 0\.11\.0 · \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC · checksum matched/);
    assert.equal(await card.locator('[data-testid="app-update-download"]').isVisible(), false);
    assert.equal(await pill.textContent(), 'Install update');
    await card.screenshot({ path: path.join(shots, 'app-update-downloaded.png') });
  });

  await step('Install hands the package to the desktop installer', async () => {
    await card.locator('[data-testid="app-update-install"]').click();
    await result.getByText("Package opened in your system's software installer. Finish there to update Vellumark, then restart it.").waitFor(WAIT);
    const file = path.join(server.dataDir, 'pending_app_update', 'Vellumark-0.11.0.deb');
    assert.equal(fs.readFileSync(opened, 'utf8'), `${file}\n`);
    await card.screenshot({ path: path.join(shots, 'app-update-installing.png') });
  });

  await step('Forget the download', async () => {
    await card.locator('[data-testid="app-update-forget"]').click();
    await result.getByText('The downloaded update is no longer offered for install.').waitFor(WAIT);
    await card.locator('[data-testid="app-update-download"]').waitFor({ state: 'visible', ...WAIT });
    assert.equal(await card.locator('[data-testid="app-update-install"]').isVisible(), false);
  });
  assert.deepEqual(con.errors, [], 'console errors');
} catch (e) {
  failed = true;
  reportFailure(e, server);
} finally {
  await server.stop();
}

if (!failed) {
  const bad = await serverFor('app-badhash/version.json');
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    const con = watchConsole(page);
    page.setDefaultTimeout(60000);
    await step('a package that fails its checksum is refused in words', async () => {
      await page.goto(`${bad.url}/#admin`);
      await page.waitForSelector('body[data-ready="1"]', WAIT);
      const card = page.locator('[data-testid="app-update"]');
      await card.locator('[data-testid="app-update-download"]:not([disabled])').click();
      const box = card.locator('[data-testid="app-update-result"] .error-box');
      await box.waitFor(WAIT);
      assert.equal(await box.textContent(), 'The download was not kept: The download does not match its published checksum. Nothing was installed.');
      assert.equal(await card.locator('[data-testid="app-update-install"]').isVisible(), false);
      const pendingDir = path.join(bad.dataDir, 'pending_app_update');
      assert.deepEqual(fs.existsSync(pendingDir) ? fs.readdirSync(pendingDir) : [], []);
      await card.scrollIntoViewIfNeeded();
      await card.screenshot({ path: path.join(shots, 'app-update-refused.png') });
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
fs.rmSync(tools, { recursive: true, force: true });
process.exit(failed ? 1 : 0);
