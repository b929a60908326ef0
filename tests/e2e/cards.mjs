// Browser test of card payment links and labor comparisons against the loopback stand-ins of the
// card processor, the geocoder and the search service (scripts/peers/card-processor, geocoder,
// web-search): get a link on the invoice page, copy and open it, make a new one, the paid state,
// a declined key in the shop's words; and the labor comparisons beside the labor field in Admin,
// traced to their estimates and their public text, which change nothing until saved.
//
// usage: node cards.mjs <vellumark binary> <source root> <build folder>
// Exits 77 (skipped) when the stand-ins are not running.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, watchConsole, screensDir, step } from './lib.mjs';

const [binary, sourceRoot, buildDir] = process.argv.slice(2);
if (!binary || !sourceRoot || !buildDir) {
  console.error('usage: node cards.mjs <vellumark binary> <source root> <build folder>');
  process.exit(2);
}
const env = process.env;
const peers = ['VM_CARD_API', 'VM_GEOCODER', 'VM_WEB_SEARCH'];
if (peers.some((p) => !env[`${p}_URL`] || !env[`${p}_CA`])) {
  console.log('skipped: the card processor, geocoder and search stand-ins are not running (scripts/peers)');
  process.exit(77);
}
const shots = screensDir(buildDir);
const WAIT = { timeout: 60000 };
const TAG = `e2e-cards-${process.pid}`;
const cardUrl = env.VM_CARD_API_URL;

function record(id, over) {
  const m = /^EST-(\d{4})(\d\d)(\d\d)-(\d\d)(\d\d)(\d\d)$/.exec(id);
  return {
    id, status: 'open', doc_kind: 'invoice', created: `${m[1]}-${m[2]}-${m[3]}T${m[4]}:${m[5]}:${m[6]}-05:00`, tech: '',
    customer: 'Ana Diaz', contact: { first: 'Ana', last: 'Diaz', email: 'ana@example.com' },
    vehicle: '2021 Ford F-150', pieces: ['LEFT FRONT ROLLUP', 'RIGHT FRONT ROLLUP', 'BACK GLASS'],
    line_items: [{ desc: 'Film', amount: 48.45 }, { desc: 'Install labor (estimate)', amount: 75 }],
    subtotal: 123.45, total: 123.45, ...over,
  };
}

const srv = await startServer({
  binary, sourceRoot,
  settings: {
    card_api_url: `${cardUrl}/t/${TAG}`,
    geocoder_url: `${env.VM_GEOCODER_URL}/t/${TAG}/search`,
    web_search_url: `${env.VM_WEB_SEARCH_URL.replace(/\/+$/, '')}/t/${TAG}/`,
    shop_location: 'Springfield IL',
    labor: 75,
  },
  prepare: ({ rootDir, dataDir }) => {
    fs.writeFileSync(path.join(rootDir, 'cacert.pem'), peers.map((p) => fs.readFileSync(env[`${p}_CA`], 'utf8')).join(''));
    const est = path.join(dataDir, 'estimates');
    fs.mkdirSync(est, { recursive: true });
    const recs = [
      record('EST-20250301-090000', {}),
      record('EST-20250110-100000', { customer: 'Cy <b>Park</b>', vehicle: '2019 Honda Civic', pieces: ['A', 'B'], line_items: [{ desc: 'Install labor', amount: 90 }], subtotal: 90, total: 90 }),
    ];
    for (const r of recs) fs.writeFileSync(path.join(est, `${r.id}.json`), JSON.stringify(r, null, 2));
  },
});
const api = async (p, body) => {
  const r = await fetch(`${srv.url}${p}`, body ? { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) } : {});
  return r.json();
};
const browser = await launchBrowser(sourceRoot);
let failed = false;
try {
  // The browser trusts the stand-in's certificate only so that the opened payment page loads;
  // the program itself checks it against the test authority in its trust file.
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, ignoreHTTPSErrors: true });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: srv.url });
  const page = await context.newPage();
  const con = watchConsole(page);
  // Refusals answered with 400 show as "Failed to load resource" lines of the browser.
  con.allow(/api\/estimate\/checkout/);
  page.setDefaultTimeout(60000);
  assert.equal((await api('/api/settings', { stripe_secret_key: 'sk_test_51e2eshop' })).ok, true);
  const box = page.locator('[data-testid="pay-link"]');
  let firstUrl = '';

  await step('the invoice page gets a payment link, shows it and puts it in the document', async () => {
    await page.goto(`${srv.url}/invoice.html?id=EST-20250301-090000`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    await box.locator('[data-testid="pay-link-get"]').click();
    const url = box.locator('[data-testid="pay-link-url"]');
    await url.waitFor(WAIT);
    firstUrl = await url.inputValue();
    assert.match(firstUrl, new RegExp(`^${cardUrl.replace(/[.]/g, '\\.')}/c/pay/cs_test_[0-9a-f]{32}$`));
    // Showing the document already made the session: the button hands back that one.
    assert.match(await box.locator('[data-testid="pay-link-state"]').textContent(), /^Charges \$123\.45 by card\. The link made earlier for this total is reused\.$/);
    const doc = page.frameLocator('[data-testid="invoice-doc"]');
    await doc.locator(`a[href="${firstUrl}"]`).waitFor(WAIT);
    assert.equal((await doc.locator(`a[href="${firstUrl}"]`).textContent()).trim(), 'Pay invoice');
    await page.screenshot({ path: path.join(shots, 'cards-invoice-link.png'), fullPage: true });
  });

  await step('copy puts the link on the clipboard; open shows the processor page for the total', async () => {
    await box.locator('[data-testid="pay-link-copy"]').click();
    await page.waitForFunction(() => /Copied|Selected/.test(document.querySelector('[data-testid="pay-link-msg"]').textContent));
    if (/Copied/.test(await box.locator('[data-testid="pay-link-msg"]').textContent())) {
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), firstUrl);
    }
    const [popup] = await Promise.all([page.waitForEvent('popup'), box.locator('[data-testid="pay-link-open"]').click()]);
    // The hosted page of the stand-in (its certificate is this run's own, see the context).
    await popup.waitForSelector('#amount', WAIT);
    assert.equal(popup.url(), firstUrl);
    assert.equal(await popup.locator('#amount').textContent(), '$123.45');
    assert.match(await popup.locator('h1').textContent(), /^Tint invoice EST-20250301-090000 — Ana Diaz$/);
    await popup.close();
  });

  await step('the same total reuses the link; "New link" makes a fresh one', async () => {
    await page.reload();
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    await box.locator('[data-testid="pay-link-get"]').click();
    await box.locator('[data-testid="pay-link-url"]').waitFor(WAIT);
    assert.equal(await box.locator('[data-testid="pay-link-url"]').inputValue(), firstUrl);
    assert.match(await box.locator('[data-testid="pay-link-state"]').textContent(), /reused/);
    await box.locator('[data-testid="pay-link-new"]').click();
    await page.waitForFunction((old) => {
      const i = document.querySelector('[data-testid="pay-link-url"]');
      return i && i.value && i.value !== old;
    }, firstUrl, WAIT);
    assert.match(await box.locator('[data-testid="pay-link-state"]').textContent(), /A new link was made just now/);
  });

  await step('a paid invoice shows its paid state', async () => {
    await page.locator('[data-testid="invoice-pay"]').click();
    const dlg = page.locator('dialog.dialog');
    await dlg.locator('[data-testid="pay-full"]').check();
    await dlg.getByRole('button', { name: 'Record payment' }).click();
    await box.locator('[data-testid="pay-link-paid"]').waitFor(WAIT);
    assert.match(await box.textContent(), /Paid in full — no payment link is needed\./);
    assert.equal(await box.locator('[data-testid="pay-link-get"]').count(), 0);
    await page.screenshot({ path: path.join(shots, 'cards-invoice-paid.png'), fullPage: true });
  });

  await step('a declined key is told in the shop\'s words, without the key', async () => {
    assert.equal((await api('/api/settings', { stripe_secret_key: 'sk_test_declined0000wxyz' })).ok, true);
    await page.goto(`${srv.url}/invoice.html?id=EST-20250110-100000`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    await box.locator('[data-testid="pay-link-get"]').click();
    const msg = box.locator('[data-testid="pay-link-msg"] .error-box');
    await msg.waitFor(WAIT);
    assert.equal((await msg.textContent()).trim(), 'No payment link: Stripe: Invalid API Key provided: sk_test_****wxyz');
    assert.doesNotMatch(await page.content(), /sk_test_declined/);
    await page.screenshot({ path: path.join(shots, 'cards-invoice-declined.png'), fullPage: true });
    assert.equal((await api('/api/settings', { stripe_secret_key: 'sk_test_51e2eshop' })).ok, true);
  });

  await step('the estimate screen offers the link of the current record', async () => {
    await page.goto(`${srv.url}/#estimate`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    const est = page.locator('#screen-estimate [data-testid="pay-link"]');
    await est.locator('[data-testid="pay-link-get"], [data-testid="pay-link-paid"]').first().waitFor(WAIT);
    await page.screenshot({ path: path.join(shots, 'cards-estimate.png'), fullPage: true });
  });

  await step('labor comparisons beside the labor field, traced to estimates and public text', async () => {
    // The job on the cutting screen: the truck kit with three pieces.
    const kit = await api('/api/kit', { kit_id: 'e2e-ford-f150-2021', selected: ['LEFT FRONT ROLLUP', 'RIGHT FRONT ROLLUP', 'BACK GLASS'] });
    assert.equal(kit.ok, true, JSON.stringify(kit).slice(0, 300));
    await page.click('#tab-admin');
    const panel = page.locator('[data-testid="labor-suggest-box"]');
    await panel.locator('[data-testid="labor-suggest"]').click();
    await panel.locator('[data-testid="labor-area-message"]').waitFor(WAIT);
    const rows = panel.locator('[data-testid="labor-jobs"] li');
    assert.equal(await rows.count(), 2);
    assert.equal(await rows.nth(0).getAttribute('data-id'), 'EST-20250301-090000');
    assert.match(await rows.nth(0).textContent(), /^\$75\.00 2021 Ford F-150 · 3 pieces · same vehicle ·/);
    assert.match(await rows.nth(1).textContent(), /\$90\.00 2019 Honda Civic · 2 pieces · similar piece count/);
    assert.equal(await rows.nth(0).locator('[data-testid="labor-job-source"]').getAttribute('href'), '/invoice.html?id=EST-20250301-090000');
    assert.equal(await panel.locator('[data-testid="labor-area-message"]').textContent(),
      'Suggested $150 from a public average within 150 miles of Springfield, Sangamon County, Illinois, United States. Apply to use it — your saved labor was not changed.');
    assert.match(await panel.locator('[data-testid="labor-area-source"]').textContent(), /source: public web snippet about Springfield, Sangamon County/);
    await page.locator('#admin-settings-identity').screenshot({ path: path.join(shots, 'cards-labor.png') });
    // "Use" fills the field and leaves the saving to the technician.
    await panel.locator('[data-testid="labor-use-area"]').click();
    const field = page.locator('#admin-settings-identity input[name="labor"], #admin-settings-identity [id^="setting-labor-"]').first();
    assert.equal(await field.inputValue(), '150');
    assert.match(await page.locator('[data-testid="settings-pending"]').textContent(), /Unsaved changes in 1 section/);
    const st = await api('/api/state');
    assert.equal(st.settings.labor, 75);
  });

  await step('an area the search knows nothing about says so', async () => {
    const panel = page.locator('[data-testid="labor-suggest-box"]');
    const loc = page.locator('#admin-settings-identity [id^="setting-shop_location-"]').first();
    await loc.fill('Nowhere Flats');
    await panel.locator('[data-testid="labor-suggest"]').click();
    await page.waitForFunction(() => /Nowhere Flats/.test(document.querySelector('[data-testid="labor-area-message"]').textContent), null, WAIT);
    assert.equal(await panel.locator('[data-testid="labor-area-message"]').textContent(),
      'No public average tint-install price found within 150 miles of Nowhere Flats. Your labor number was left unchanged.');
    assert.equal(await panel.locator('[data-testid="labor-use-area"]').count(), 0);
    // A place name is text wherever it comes from: markup in it shows as typed and runs nothing.
    await loc.fill('<img src=x onerror="window.__xss=1">');
    await panel.locator('[data-testid="labor-suggest"]').click();
    await page.waitForFunction(() => /<img src=x/.test(document.querySelector('[data-testid="labor-area-message"]').textContent), null, WAIT);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    assert.equal(await panel.locator('img').count(), 0);
  });

  assert.deepEqual(con.errors, [], 'console errors');
} catch (e) {
  failed = true;
  console.error(e);
  console.error(srv.output().slice(-4000));
} finally {
  await browser.close();
  await srv.stop();
}
process.exit(failed ? 1 : 0);
