// Browser test of the Admin screen's shop settings: the credential store named, fields checked
// as typed, a Save that says what was saved and what was refused, secrets shown only as
// "set"/"not set" and found nowhere in the page, the replies or the data folder's settings.
//
// usage: node settings.mjs <vellumark binary> <source root> <build folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, watchConsole, screensDir, step, reportFailure } from './lib.mjs';

const [binary, sourceRoot, buildDir] = process.argv.slice(2);
if (!binary || !sourceRoot || !buildDir) {
  console.error('usage: node settings.mjs <vellumark binary> <source root> <build folder>');
  process.exit(2);
}
const shots = screensDir(buildDir);
const WAIT = { timeout: 60000 }; // an ASan build answers slowly

// Every file of the data folder that holds `needle`.
function filesHolding(dir, needle) {
  const hits = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath || entry.path, entry.name);
    if (fs.readFileSync(file, 'latin1').includes(needle)) hits.push(path.relative(dir, file));
  }
  return hits;
}

const server = await startServer({ binary, sourceRoot });
const browser = await launchBrowser(sourceRoot);
const stamp = Date.now().toString(36);
const password = `mail-pass-${stamp}`;
const cardKey = `sk_test_card${stamp}`;
const setting = (page, key) => page.locator(`[data-setting="${key}"]`);
let failed = false;
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const con = watchConsole(page);
  page.setDefaultTimeout(60000);
  let kind;

  await step('the Admin screen names the credential store in use', async () => {
    kind = (await (await fetch(`${server.url}/api/state`)).json()).settings.credential_store;
    assert.ok(['secret-service', 'file'].includes(kind), kind);
    await page.goto(`${server.url}/#admin`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    const notice = page.locator('[data-testid="credential-store"] [data-store]');
    assert.equal(await notice.getAttribute('data-store'), kind);
    assert.match(await notice.textContent(), kind === 'file' ? /private file .*readable by this user account only/ : /keyring/);
    assert.equal(await page.locator('[data-testid="secret-smtp_password"]').textContent(), 'not set');
    assert.equal(await setting(page, 'labor').inputValue(), '75');
    assert.equal(await setting(page, 'invoice_accent').inputValue(), '#c2410c');
    await page.locator('#admin-settings-identity').scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(shots, 'settings-start.png') });
  });

  await step('fields are checked as they are typed', async () => {
    await setting(page, 'shop_email').fill('front desk@shop');
    assert.equal(await setting(page, 'shop_email').getAttribute('aria-invalid'), 'true');
    await setting(page, 'smtp_port').fill('70000');
    assert.match(await page.locator('#admin-settings-mail .field-problem').filter({ hasText: 'port' }).textContent(), /1 to 65535/);
    await setting(page, 'smtp_port').fill('587');
    assert.equal(await setting(page, 'smtp_port').getAttribute('aria-invalid'), null);
    await setting(page, 'smtp_from_email').fill('shop@gmail.com');
    await setting(page, 'smtp_password').fill('twelve-chars');
    assert.match(await page.locator('#admin-settings-mail').textContent(), /Got 12 characters/);
    await setting(page, 'smtp_from_email').fill('front@tint-shop.example');
    assert.doesNotMatch(await page.locator('#admin-settings-mail').textContent(), /Got 12 characters/);
    await setting(page, 'stripe_secret_key').fill('pk_live_not_a_secret_key');
    assert.match(await page.locator('#admin-settings-payments').textContent(), /must start with sk_test_ or sk_live_/);
  });

  await step('Save says what was saved and what was refused', async () => {
    con.allow(/status of 400/); // the refused section's reply
    await setting(page, 'shop_name').fill('Clear View Tint');
    await setting(page, 'smtp_password').fill(password);
    await setting(page, 'vin_decoder_url').fill('http://127.0.0.1:9/api/vehicles/');
    await page.click('[data-testid="settings-save"]');
    const result = page.locator('[data-testid="settings-result"]');
    await result.locator('[data-testid="settings-saved"]').waitFor(WAIT);
    const saved = await result.locator('[data-testid="settings-saved"]').textContent();
    assert.match(saved, /Mail \(Sender address, Password or app password\)/);
    assert.match(saved, /Services \(VIN decoder/);
    const refused = await result.locator('[data-testid="settings-refused"]').allTextContents();
    assert.equal(refused.length, 2, refused.join('\n'));
    assert.match(refused[0], /Shop identity — Not saved\. Fix: Business e-mail/);
    assert.match(refused[1], /Payments — Shop Stripe secret key must start with sk_test_ or sk_live_/);
    // The saved password is shown only as set; its field is empty again.
    assert.equal(await page.locator('[data-testid="secret-smtp_password"]').textContent(), 'set');
    assert.equal(await setting(page, 'smtp_password').inputValue(), '');
    assert.match(await page.locator('[data-testid="mail-status"]').textContent(), /Ready to send as front@tint-shop\.example through smtp\.tint-shop\.example, port 587/);
    // The refused sections keep what was typed, so it can be mended.
    assert.equal(await setting(page, 'shop_email').inputValue(), 'front desk@shop');
    const st = await (await fetch(`${server.url}/api/state`)).json();
    assert.equal(st.settings.smtp_password_set, true);
    assert.equal(st.settings.shop_name, '');
    assert.equal(st.settings.vin_decoder_url, 'http://127.0.0.1:9/api/vehicles/');
    await page.locator('[data-testid="settings-result"]').scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(shots, 'settings-refused.png'), fullPage: true });
  });

  await step('mended fields save, and secrets never come back to the page', async () => {
    await setting(page, 'shop_email').fill('front@tint-shop.example');
    await setting(page, 'stripe_secret_key').fill(cardKey);
    await page.click('[data-testid="settings-save"]');
    const result = page.locator('[data-testid="settings-result"]');
    await page.waitForFunction(() => /Payments/.test(document.querySelector('[data-testid="settings-saved"]')?.textContent || ''), null, WAIT);
    assert.equal(await result.locator('[data-testid="settings-refused"]').count(), 0);
    assert.match(await result.textContent(), /Shop identity \(Business name, Business e-mail\)/);
    assert.equal(await page.locator('[data-testid="secret-stripe_secret_key"]').textContent(), 'set');

    await page.goto('about:blank');
    await page.goto(`${server.url}/#admin`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    assert.equal(await page.locator('[data-testid="secret-smtp_password"]').textContent(), 'set');
    assert.equal(await page.locator('[data-testid="secret-stripe_secret_key"]').textContent(), 'set');
    assert.equal(await setting(page, 'shop_name').inputValue(), 'Clear View Tint');
    const html = await page.content();
    const state = await (await fetch(`${server.url}/api/state`)).text();
    for (const secret of [password, cardKey]) {
      assert.ok(!html.includes(secret), 'a secret in the page');
      assert.ok(!state.includes(secret), 'a secret in /api/state');
      assert.ok(!server.output().includes(secret), 'a secret in the log');
      const hits = filesHolding(server.dataDir, secret);
      assert.deepEqual(hits, kind === 'file' ? ['.credentials.json'] : [], `files holding a secret: ${hits}`);
    }
    await page.locator('#admin-settings-payments').scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(shots, 'settings-saved.png') });
  });

  await step('nothing changed: Save says so', async () => {
    await page.click('[data-testid="settings-save"]');
    await page.locator('[data-testid="settings-result"]').filter({ hasText: 'Nothing to save' }).waitFor(WAIT);
  });

  await step('the smallest window keeps the fields usable beside the save bar', async () => {
    await page.setViewportSize({ width: 960, height: 640 });
    await page.locator('#admin-settings-mail').scrollIntoViewIfNeeded();
    const bar = await page.locator('.save-bar').boundingBox();
    assert.ok(bar.height < 200, `save bar ${bar.height}px high`);
    await page.screenshot({ path: path.join(shots, 'settings-small.png') });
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
