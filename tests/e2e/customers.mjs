// Browser test of the customers: create a customer, find it, edit it, make it the job's
// customer on the cutting screen, decode its VIN (against the stand-in of
// scripts/peers/vin-decoder when VM_VIN_DECODER_URL is set), cut, and see the job in its
// history; delete another one after a confirmation. Fails on any console error.
//
// usage: node customers.mjs <vellumark binary> <source root> <build folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, watchConsole, screensDir, step, reportFailure } from './lib.mjs';

const [binary, sourceRoot, buildDir] = process.argv.slice(2);
if (!binary || !sourceRoot || !buildDir) {
  console.error('usage: node customers.mjs <vellumark binary> <source root> <build folder>');
  process.exit(2);
}
const shots = screensDir(buildDir);
const WAIT = { timeout: 60000 }; // an ASan build answers slowly
const vinUrl = process.env.VM_VIN_DECODER_URL || '';
const vinCa = process.env.VM_VIN_DECODER_CA || '';

const server = await startServer({
  binary,
  sourceRoot,
  prepare: ({ rootDir, dataDir }) => {
    // An empty shop: the demo customers would only blur the counts below.
    fs.rmSync(path.join(rootDir, 'demo_seed'), { recursive: true, force: true });
    if (!vinUrl) return;
    fs.copyFileSync(vinCa, path.join(rootDir, 'cacert.pem'));
    fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ vin_decoder_url: vinUrl }, null, 2));
  },
});
const browser = await launchBrowser(sourceRoot);
let failed = false;
const api = async (p) => (await fetch(`${server.url}${p}`)).json();
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const con = watchConsole(page);
  page.setDefaultTimeout(60000);
  const form = page.locator('[data-testid="crm-form"]');
  const list = page.locator('[data-testid="crm-list"]');
  let anaId = '';

  await step('open the customers screen', async () => {
    await page.goto(`${server.url}/#customers`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    assert.match(await page.locator('[data-testid="crm-count"]').textContent(), /^0 customers$/);
  });

  await step('create a customer with a standing discount', async () => {
    await page.click('[data-testid="crm-new"]');
    await form.locator('[name=first]').fill('Ana');
    await form.locator('[name=last]').fill('Díaz <b>Jr</b>');
    await form.locator('[name=phone]').fill('(555) 123-4567');
    await form.locator('[name=email]').fill('ana@example.com');
    await form.locator('[name=discount_percent]').fill('10');
    await form.locator('[name=discount_amount]').fill('0');
    await page.click('[data-testid="crm-save"]');
    await list.locator('button[data-customer-id]').first().waitFor(WAIT);
    const stored = (await api('/api/crm')).customers;
    assert.equal(stored.length, 1);
    anaId = stored[0].id;
    assert.equal(stored[0].discount_percent, 10);
    assert.equal(stored[0].discount_amount, null, 'a 0 discount is stored as none');
    // A name with markup shows as text.
    assert.equal(await page.locator('#screen-customers b').count(), 0);
    assert.ok(await list.getByText('Díaz <b>Jr</b>').count() >= 1);
  });

  await step('find it by searching as you type', async () => {
    await page.click('[data-testid="crm-new"]');
    await form.locator('[name=first]').fill('Bo');
    await form.locator('[name=business]').fill('Acme Fleet');
    await page.click('[data-testid="crm-save"]');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="crm-list"] button[data-customer-id]').length === 2, null, WAIT);
    await page.fill('[data-testid="crm-search"]', '123-45');
    await page.waitForFunction(() => /^1 of 2 customers$/.test(document.querySelector('[data-testid="crm-count"]').textContent), null, WAIT);
    await page.fill('[data-testid="crm-search"]', 'nobody here');
    await list.getByText('No customer matches.').waitFor(WAIT);
    await page.fill('[data-testid="crm-search"]', 'ana@');
    await page.waitForFunction(() => /^1 of 2 customers$/.test(document.querySelector('[data-testid="crm-count"]').textContent), null, WAIT);
    await page.screenshot({ path: path.join(shots, 'customers-search.png') });
  });

  await step('edit it', async () => {
    await page.press('[data-testid="crm-search"]', 'Enter');
    await page.waitForFunction(() => document.querySelector('[data-testid="crm-form"] [name=first]').value === 'Ana', null, WAIT);
    assert.equal(await form.locator('[name=discount_percent]').inputValue(), '10');
    await form.locator('[name=notes]').fill('Ceramic only');
    await form.locator('[name=address]').fill('1 Main St');
    await page.click('[data-testid="crm-save"]');
    await form.locator('.info-box').waitFor(WAIT);
    const ana = (await api('/api/crm?q=ana@')).customers[0];
    assert.equal(ana.notes, 'Ceramic only');
    assert.equal(ana.address, '1 Main St');
    assert.equal(ana.first, 'Ana');
  });

  await step('make it the job\'s customer on the cutting screen', async () => {
    await page.click('[data-testid="crm-use"]');
    await page.locator('.toast-ok').filter({ hasText: 'Customer set' }).waitFor(WAIT);
    await page.click('[data-tab="cut"]');
    const box = page.locator('[data-testid="contact-box-vehicle"]');
    assert.match(await box.locator('[data-testid="contact-who-vehicle"]').textContent(), /Ana Díaz <b>Jr<\/b> · in the customer list/);
    await box.locator('summary').click();
    assert.equal(await box.locator('[name=first]').inputValue(), 'Ana');
    assert.equal(await box.locator('[name=phone]').inputValue(), '(555) 123-4567');
    // The box's own search finds the other customer and can switch to it and back.
    await box.locator('[data-testid="contact-search-vehicle"]').fill('acme');
    await box.locator('.contact-pick').first().waitFor(WAIT);
    await box.locator('[data-testid="contact-search-vehicle"]').fill('555');
    await box.locator(`.contact-pick[data-customer-id="${anaId}"]`).waitFor(WAIT);
    await box.locator(`.contact-pick[data-customer-id="${anaId}"]`).click();
    await page.waitForFunction(() => !document.querySelector('.contact-results:not([hidden])'), null, WAIT);
  });

  await step('decode the VIN and search kits for the vehicle', async () => {
    const box = page.locator('[data-testid="contact-box-vehicle"]');
    if (!vinUrl) {
      console.log('     (VM_VIN_DECODER_URL not set: scripts/peers/vin-decoder; decode skipped)');
      return;
    }
    await box.locator('[name=vin]').fill('1ftfw1e50-mfa12345');
    // Hold the answer to see the progress while it waits.
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/api/vin-decode', async (route) => { await held; await route.continue(); });
    await page.click('[data-testid="vin-decode-vehicle"]');
    await box.getByText('Asking the VIN decoder…').waitFor(WAIT);
    assert.equal(await page.locator('[data-testid="vin-decode-vehicle"]').textContent(), 'Decoding…');
    await page.locator('#progress').waitFor({ state: 'visible', timeout: 10000 });
    await page.screenshot({ path: path.join(shots, 'vin-decoding.png') });
    release();
    await page.locator('[data-testid="vin-year-vehicle"]').filter({ hasText: '2021' }).waitFor(WAIT);
    await page.unroute('**/api/vin-decode');
    assert.equal(await page.locator('[data-testid="vin-make-vehicle"]').textContent(), 'FORD');
    assert.equal(await page.locator('[data-testid="vin-model-vehicle"]').textContent(), 'F-150');
    assert.equal(await box.locator('[name=vin]').inputValue(), '1FTFW1E50MFA12345');
    // The job's customer learned the vehicle.
    const ana = (await api('/api/crm?q=ana@')).customers[0];
    assert.equal(ana.vehicles[0].label, '2021 FORD F-150');
    await page.screenshot({ path: path.join(shots, 'vin-decoded.png') });
    await page.click('[data-testid="vin-kits-vehicle"]');
    assert.equal(await page.locator('[data-testid="kit-search"]').inputValue(), '2021 FORD F-150');
    assert.equal(await page.locator('[data-testid="kit-list"] button').count(), 1);

    // A VIN the service cannot decode says so and leaves the decoded vehicle alone.
    con.allow(/400 \(Bad Request\).*\/api\/vin-decode/);
    await box.locator('[name=vin]').fill('1FTFW1E50MFA1234');
    await page.click('[data-testid="vin-decode-vehicle"]');
    await box.locator('[data-testid="vin-msg-vehicle"] .error-box').waitFor(WAIT);
    assert.match(await box.locator('[data-testid="vin-msg-vehicle"]').textContent(), /A full VIN must contain 17 characters\./);
    assert.equal((await api('/api/state')).decoded_vehicle.vin, '1FTFW1E50MFA12345');
    await box.locator('[name=vin]').fill('1FTFW1E50MFA12345');
  });

  let estimateId = '';
  await step('cut the job', async () => {
    const { truck } = server.fixtures;
    await page.fill('[data-testid="kit-search"]', 'f-150');
    await page.locator(`[data-kit-id="${truck.id}"]`).click();
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="nest-vehicle"] svg')?.dataset.pieces) === 2, null, WAIT);
    await page.click('[data-testid="cut-vehicle"]');
    const dlg = page.locator('dialog.dialog');
    const answer = page.waitForResponse((r) => r.url().endsWith('/api/cut'), WAIT);
    await dlg.getByRole('button', { name: 'Cut now' }).click();
    const cut = await (await answer).json();
    if (cut.recorded) {
      await page.locator('[data-testid="outcome-vehicle"] [data-testid="open-invoice"]').waitFor(WAIT);
      estimateId = cut.estimate.id;
    } else {
      // No cutter here (scripts/peers/cups not running): the shop records the cut by hand.
      const res = await fetch(`${server.url}/api/cut/record`, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ cut_id: cut.cut_id }),
      });
      estimateId = (await res.json()).estimate.id;
    }
    assert.match(estimateId, /^EST-/);
  });

  await step('see the job in the customer\'s history', async () => {
    await page.click('[data-tab="customers"]');
    await page.fill('[data-testid="crm-search"]', '');
    await list.locator(`button[data-customer-id="${anaId}"]`).click();
    const job = page.locator(`[data-testid="crm-jobs"] a[data-job-id="${estimateId}"]`);
    await job.waitFor(WAIT);
    const row = await page.locator('[data-testid="crm-jobs"] tbody tr').first().textContent();
    assert.match(row, /2021 Ford F-150/);
    const vehicles = await page.locator('[data-testid="crm-vehicles"] tbody tr').count();
    assert.equal(vehicles, 1, 'the decoded and the cut vehicle are one');
    await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
    await page.locator('[data-testid="crm-jobs"]').scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(shots, 'customer-history.png') });
  });

  await step('delete a customer after a confirmation', async () => {
    const bo = (await api('/api/crm?q=acme')).customers[0];
    await list.locator(`button[data-customer-id="${bo.id}"]`).click();
    await page.click('[data-testid="crm-delete"]');
    const dlg = page.locator('dialog.dialog');
    await dlg.waitFor(WAIT);
    assert.match(await dlg.textContent(), /Estimates and invoices already written are kept/);
    await page.screenshot({ path: path.join(shots, 'customer-delete.png') });
    await dlg.getByRole('button', { name: 'Cancel' }).click();
    assert.equal((await api('/api/crm')).customers.length, 2, 'Cancel keeps the customer');
    await page.click('[data-testid="crm-delete"]');
    await dlg.getByRole('button', { name: 'Delete customer' }).click();
    await page.locator('.toast-ok').filter({ hasText: 'Customer deleted' }).waitFor(WAIT);
    const left = (await api('/api/crm')).customers;
    assert.deepEqual(left.map((c) => c.id), [anaId]);
    assert.equal(await list.locator('button[data-customer-id]').count(), 1);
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
