// Browser test of the invoices: the hub (search, filters, totals, a payment, printing), the
// invoice page (record a payment, duplicate, print on arrival), the customer document printed to
// PDF on Letter and A4 (read back with pdftotext), an XSS corpus in every text field of a record
// and of the branding that must run nothing, and the branding section's live preview.
//
// usage: node invoices_hub.mjs <vellumark binary> <source root> <build folder>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, watchConsole, screensDir, step, reportFailure } from './lib.mjs';

const [binary, sourceRoot, buildDir] = process.argv.slice(2);
if (!binary || !sourceRoot || !buildDir) {
  console.error('usage: node invoices_hub.mjs <vellumark binary> <source root> <build folder>');
  process.exit(2);
}
const shots = screensDir(buildDir);
const WAIT = { timeout: 60000 };

// Script tags, javascript: URLs, attribute breakers, a style breaker, NUL and bidi controls.
// Each payload that ran would set window.top.__xss (or open a dialog).
const XSS = [
  '<script>window.top.__xss=1</script>',
  '"><img src=x onerror="window.top.__xss=2">',
  "'><svg onload=window.top.__xss=3>",
  '</style><script>window.top.__xss=4</script>',
  '</title></textarea><iframe srcdoc="<script>parent.__xss=5</script>">',
  'javascript:window.top.__xss=6',
  '<a href="javascript:window.top.__xss=7">click</a>',
  'NUL\u0000here \u202Eevil\u202C \u2066iso\u2069',
  '{{constructor.constructor("window.top.__xss=8")()}}',
].join(' ');

// A record created at the time its id names.
function record(id, over) {
  const m = /^EST-(\d{4})(\d\d)(\d\d)-(\d\d)(\d\d)(\d\d)$/.exec(id);
  const created = `${m[1]}-${m[2]}-${m[3]}T${m[4]}:${m[5]}:${m[6]}-05:00`;
  return {
    id, status: 'draft', doc_kind: 'estimate', created, tech: '',
    customer: 'Shop customer', contact: {}, vehicle: '', line_items: [{ desc: 'Install labor', amount: 100 }],
    subtotal: 100, total: 100, ...over,
  };
}

function seed(dataDir, tmp) {
  const est = path.join(dataDir, 'estimates');
  fs.mkdirSync(est, { recursive: true });
  const recs = [
    record('EST-20250301-090000', {
      status: 'sent', doc_kind: 'invoice', customer: 'Ana Diaz', vehicle: '2021 Ford F-150',
      contact: { first: 'Ana', last: 'Diaz', phone: '512-555-0100', email: 'ana@example.com', vin: '1FTFW1E50MFA00001' },
      pieces: ['LEFT FRONT ROLLUP', 'Quarter Glass'], film: 'Geoshield Apex Ultra 5%',
      line_items: [{ desc: 'Geoshield Apex Ultra 5% — 6.25 ft on ROLL-001', amount: 50 }, { desc: 'Install labor', qty: 1, amount: 150 }],
      discount_type: 'percent', discount_value: 10, tax_rate: 8.25, subtotal: 200, discount: 20, tax_amount: 14.85, total: 194.85,
      terms_body: 'Payment is due upon completion.',
    }),
    record('EST-20250215-100000', { status: 'paid', doc_kind: 'invoice', customer: 'Bo Chen', vehicle: '2020 Tesla Model 3', line_items: [{ desc: 'Full tint', amount: 300 }], subtotal: 300, total: 300, amount_paid: 300 }),
    record('EST-20250110-100000', { status: 'open', doc_kind: 'invoice', customer: 'Cy Park', vehicle: '2019 Honda Civic', line_items: [{ desc: 'Windshield strip', amount: 80 }], subtotal: 80, total: 80 }),
    record('EST-20241201-100000', { status: 'draft', customer: 'Dee Long', line_items: [{ desc: 'Tint removal', amount: 45 }], subtotal: 45, total: 45 }),
    record('EST-20250305-120000', {
      status: 'open', doc_kind: 'invoice', customer: XSS, vehicle: XSS, tech: XSS, due_date: XSS.slice(0, 32),
      notes: XSS, job_notes: XSS, payment_method: XSS, terms_body: XSS, film: XSS,
      contact: { first: XSS, last: XSS, business: XSS, email: XSS, phone: XSS, address: XSS, vin: XSS },
      line_items: [{ desc: XSS, amount: 10, qty: 1 }], inspection: { status: XSS, damage_notes: XSS, photo_count: 1 },
      arch_job: {}, total: 10,
    }),
  ];
  for (const r of recs) fs.writeFileSync(path.join(est, `${r.id}.json`), JSON.stringify(r, null, 2));
  // The branding: a colour that tries to break out of the style sheet, and a payment link that
  // is no web address (the branding texts get the payloads through the Admin form below).
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({
    shop_name: 'Sunline Tint & Wrap', shop_address: '400 Commerce Dr\nAustin, TX 78701', shop_phone: '(512) 555-0147',
    shop_email: 'desk@sunline.example', shop_website: 'sunline.example', invoice_footer: 'Thank you for your business.',
    invoice_accent: '#0f766e"></style><script>window.top.__xss=9</script>', payment_link: 'javascript:window.top.__xss=10',
  }, null, 2));
  // The system browser and file manager stand-in: records what it was asked to open.
  const bin = path.join(tmp, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho "$@" >> "${path.join(tmp, 'opened.log')}"\n`, { mode: 0o755 });
}

function pdfText(buffer, name) {
  const file = path.join(shots, `${name}.pdf`);
  fs.writeFileSync(file, buffer);
  const info = execFileSync('pdfinfo', [file]).toString();
  const textOut = execFileSync('pdftotext', ['-layout', file, '-']).toString();
  return { info, text: textOut };
}

// What a page of the document must never hold: script, handlers, non-web links, frames.
async function assertInert(frameOrPage, where) {
  const found = await frameOrPage.evaluate(() => {
    const bad = [];
    for (const el of document.querySelectorAll('*')) {
      if (['SCRIPT', 'IFRAME', 'OBJECT', 'EMBED', 'SVG', 'svg', 'FORM'].includes(el.tagName)) bad.push(el.tagName);
      for (const a of el.attributes) if (/^on/i.test(a.name)) bad.push(`${el.tagName}[${a.name}]`);
    }
    for (const a of document.querySelectorAll('[href]')) if (!/^https?:/i.test(a.getAttribute('href'))) bad.push(`href ${a.getAttribute('href')}`);
    for (const i of document.querySelectorAll('img')) if (!/^data:image\/(png|jpeg|webp|gif|x-icon);base64,/.test(i.getAttribute('src'))) bad.push(`img ${i.getAttribute('src').slice(0, 30)}`);
    return bad;
  });
  assert.deepEqual(found, [], `${where}: active content`);
}

// The system browser and file manager are a stand-in on the program's PATH.
const srv = await startServer({
  binary, sourceRoot,
  prepare: ({ dataDir }) => seed(dataDir, path.dirname(dataDir)),
  env: ({ tmp }) => ({ PATH: `${path.join(tmp, 'bin')}:${process.env.PATH}` }),
});
const browser = await launchBrowser(sourceRoot);
let failed = false;
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, acceptDownloads: true });
  const page = await context.newPage();
  const con = watchConsole(page);
  // A plain browser has no native invoice window: the page opens instead.
  con.allow(/api\/window\/invoice/);
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  page.setDefaultTimeout(60000);
  const xssRan = () => page.evaluate(() => window.__xss);

  await step('the hub lists every record with totals', async () => {
    await page.goto(`${srv.url}/#invoices`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="hub-rows"] tr[data-id]').length === 5, null, WAIT);
    assert.match(await page.locator('[data-testid="hub-summary"]').textContent(), /^5 documents · total \$629\.85 · unpaid \$329\.85$/);
    // The XSS record's texts show as typed.
    const xssRow = page.locator('tr[data-id="EST-20250305-120000"]');
    assert.ok((await xssRow.textContent()).includes('<script>window.top.__xss=1</script>'));
    await page.screenshot({ path: path.join(shots, 'invoices-hub.png') });
  });

  const rowIds = () => page.$$eval('[data-testid="hub-rows"] tr[data-id]', (trs) => trs.map((t) => t.dataset.id));
  const waitRows = (n) => page.waitForFunction((k) => document.querySelectorAll('[data-testid="hub-rows"] tr[data-id]').length === k, n, WAIT);

  await step('search and filters', async () => {
    await page.fill('[data-testid="hub-search"]', 'quarter glass'); // only in the record's pieces
    await waitRows(1);
    assert.deepEqual(await rowIds(), ['EST-20250301-090000']);
    await page.fill('[data-testid="hub-search"]', '');
    await waitRows(5);
    await page.selectOption('[data-testid="hub-status"]', 'open');
    await waitRows(2);
    await page.fill('[data-testid="hub-from"]', '2025-02-01');
    await waitRows(1);
    assert.deepEqual(await rowIds(), ['EST-20250305-120000']);
    await page.selectOption('[data-testid="hub-status"]', 'all');
    await page.fill('[data-testid="hub-from"]', '');
    await page.check('[data-testid="hub-unpaid"]');
    await waitRows(4);
    await page.uncheck('[data-testid="hub-unpaid"]');
    await waitRows(5);
  });

  await step('record a payment from the hub: part, then the rest', async () => {
    const row = page.locator('tr[data-id="EST-20250301-090000"]');
    await row.locator('[data-action="pay"]').click();
    const dlg = page.locator('dialog.dialog');
    await dlg.waitFor(WAIT);
    assert.equal(await dlg.locator('[data-testid="pay-amount"]').inputValue(), '194.85');
    await dlg.locator('[data-testid="pay-amount"]').fill('40');
    await dlg.locator('[data-testid="pay-method"]').selectOption('Cash');
    await page.screenshot({ path: path.join(shots, 'invoices-payment.png') });
    await dlg.getByRole('button', { name: 'Record payment' }).click();
    await page.waitForSelector('tr[data-id="EST-20250301-090000"][data-status="partial"]', WAIT);
    await row.locator('[data-action="pay"]').click();
    await dlg.waitFor(WAIT);
    assert.equal(await dlg.locator('[data-testid="pay-amount"]').inputValue(), '154.85');
    await dlg.locator('[data-testid="pay-full"]').check();
    await dlg.getByRole('button', { name: 'Record payment' }).click();
    await page.waitForSelector('tr[data-id="EST-20250301-090000"][data-status="paid"]', WAIT);
    assert.match(await page.locator('[data-testid="hub-summary"]').textContent(), /unpaid \$135\.00$/);
  });

  await step('print from the hub opens the document in the system browser', async () => {
    await page.locator('tr[data-id="EST-20250110-100000"] [data-action="print"]').click();
    // This print's own toast (the payment's may still show), then the stand-in's line: the
    // browser is started without waiting for it, so its line may come a moment later.
    await page.locator('.toast-ok', { hasText: 'The document of EST-20250110-100000 opened' }).waitFor(WAIT);
    const opened = path.join(srv.tmp, 'opened.log');
    const want = `${srv.url}/api/invoices/html?id=EST-20250110-100000&autoprint=1`;
    for (let t = Date.now(); Date.now() - t < WAIT.timeout;) {
      if (fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').includes(want)) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    const log = fs.readFileSync(opened, 'utf8').trim().split('\n');
    assert.equal(log.at(-1), `${srv.url}/api/invoices/html?id=EST-20250110-100000&autoprint=1`);
    // The system browser's visit: the invoice page prints the document once it has loaded.
    await page.goto(log.at(-1));
    await page.waitForSelector('body[data-printed="1"]', WAIT);
    assert.equal(new URL(page.url()).pathname, '/invoice.html');
  });

  await step('the invoice page: payment and duplicate', async () => {
    await page.goto(`${srv.url}/#invoices`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    await waitRows(5);
    // A plain browser opens the invoice page in a new tab.
    const [tab] = await Promise.all([page.context().waitForEvent('page', WAIT),
      page.locator('tr[data-id="EST-20250110-100000"] [data-action="open"]').click()]);
    await tab.waitForURL(/invoice\.html\?id=EST-20250110-100000/, WAIT);
    await tab.close();
    await page.goto(`${srv.url}/invoice.html?id=EST-20250110-100000`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    const frame = page.frameLocator('[data-testid="invoice-doc"]');
    await frame.locator('h1').waitFor(WAIT);
    assert.equal(await frame.locator('h1').textContent(), 'Invoice');
    await page.click('[data-testid="invoice-pay"]');
    const dlg = page.locator('dialog.dialog');
    await dlg.locator('[data-testid="pay-amount"]').fill('30');
    await dlg.locator('[data-testid="pay-method"]').selectOption('Zelle');
    await dlg.getByRole('button', { name: 'Record payment' }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="invoice-status"]').textContent === 'Partial', null, WAIT);
    assert.equal(await page.locator('[data-testid="invoice-balance"]').textContent(), '$50.00');
    await frame.locator('text=Balance due').first().waitFor(WAIT);
    assert.match(await frame.locator('table.totals').textContent(), /Amount paid\$30\.00Balance due\$50\.00/);
    await page.screenshot({ path: path.join(shots, 'invoice-page.png') });
    await page.click('[data-testid="invoice-duplicate"]');
    await page.waitForURL((u) => !u.search.includes('EST-20250110-100000'), WAIT);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    assert.equal(await page.locator('[data-testid="invoice-status"]').textContent(), 'Draft');
    assert.match(await page.locator('[data-testid="invoice-summary"] h1').textContent(), /^Invoice EST-/);
  });

  await step('the document printed to PDF on Letter and A4', async () => {
    await page.goto(`${srv.url}/api/invoices/html?id=EST-20250301-090000`);
    await page.emulateMedia({ media: 'print' });
    await page.screenshot({ path: path.join(shots, 'invoice-document-print.png'), fullPage: true });
    const letter = pdfText(await page.pdf({ preferCSSPageSize: true, printBackground: true }), 'invoice-letter');
    assert.match(letter.info, /Pages:\s+1\n/);
    assert.match(letter.info, /612 x 792 pts \(letter\)/);
    const a4 = pdfText(await page.pdf({ format: 'A4', printBackground: true }), 'invoice-a4');
    assert.match(a4.info, /Pages:\s+1\n/);
    assert.match(a4.info, /595(\.\d+)? x 84[12](\.\d+)? pts \(A4\)/);
    for (const t of [letter.text, a4.text]) {
      for (const want of ['Paid Invoice', 'EST-20250301-090000', 'Ana Diaz', 'Discount (10%)', 'Tax (8.25%)', '$194.85',
        'PAID — Paid in full', 'Balance due (paid)', 'Payment is due upon completion.']) {
        assert.ok(t.includes(want), `${want} missing from the PDF:\n${t}`);
      }
    }
    await page.emulateMedia({ media: 'screen' });
  });

  await step('the XSS corpus in every text field runs nothing', async () => {
    for (const url of ['/api/invoices/html?id=EST-20250305-120000', '/invoice.html?id=EST-20250305-120000']) {
      await page.goto(`${srv.url}${url}`);
      await page.waitForLoadState('load');
      let doc = page;
      if (url.startsWith('/invoice.html')) {
        await page.waitForSelector('body[data-ready="1"]', WAIT);
        await page.frameLocator('[data-testid="invoice-doc"]').locator('h1').waitFor(WAIT);
        doc = page.frame({ url: /api\/invoices\/html/ });
        assert.ok((await page.locator('[data-testid="invoice-summary"]').textContent()).includes('<script>window.top.__xss=1</script>'));
      }
      await assertInert(doc, url);
      for (const sel of ['.meta', 'table.lines', '.inspection', '.terms', '.paid-banner, .pay, .pay-missing']) {
        if (await doc.locator(sel).count()) assert.ok(!(await doc.locator(sel).first().innerHTML()).includes('<script'), `${url} ${sel}`);
      }
      assert.ok((await doc.locator('.meta').textContent()).includes('<script>window.top.__xss=1</script>'), url);
      assert.ok((await doc.locator('table.lines').textContent()).includes('"><img src=x onerror="window.top.__xss=2">'), url);
      await page.waitForTimeout(300);
      assert.equal(await xssRan(), undefined, `${url} ran a payload`);
    }
    // The pay link from the settings was no web address: the document carries none.
    await page.goto(`${srv.url}/api/invoices/html?id=EST-20250110-100000`);
    assert.equal(await page.locator('a').count(), 0);
    await page.screenshot({ path: path.join(shots, 'invoice-xss.png'), fullPage: true });
    assert.deepEqual(dialogs, [], 'dialogs opened');
  });

  await step('branding: the live preview follows the shop identity fields, the logo is saved', async () => {
    await page.goto(`${srv.url}/#admin`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    const section = page.locator('[data-testid="admin-branding"]');
    const identity = page.locator('[data-section="identity"]');
    const preview = page.frameLocator('[data-testid="brand-preview"]');
    const previewFrame = () => page.frames().find((f) => f.parentFrame() === page.mainFrame() && f.url() === 'about:srcdoc');
    await preview.locator('.shop-name').waitFor(WAIT);
    assert.equal(await preview.locator('.shop-name').textContent(), 'Sunline Tint & Wrap');
    assert.equal(await section.locator('[data-testid="brand-logo-note"]').textContent(), 'No shop logo: documents show the Vellumark mark and colours.');
    // The payloads in every branding text, typed: the preview shows them as text and runs nothing.
    for (const key of ['shop_phone', 'shop_email', 'shop_website', 'shop_address', 'invoice_footer']) {
      await identity.locator(`[data-setting="${key}"]`).fill(`${key} ${XSS}`);
    }
    await identity.locator('[data-setting="shop_name"]').fill(`Glass Co ${XSS}`);
    await page.waitForFunction(() => (document.querySelector('[data-testid="brand-preview"]').dataset.shopName || '').startsWith('Glass Co <script>'), null, WAIT);
    await preview.locator('.foot').waitFor(WAIT);
    assert.ok((await preview.locator('.foot').textContent()).includes('invoice_footer <script>'));
    await assertInert(previewFrame(), 'branding preview');
    await identity.locator('[data-setting="shop_name"]').fill('Sunline Tint & Wrap');
    await identity.locator('[data-setting="invoice_footer"]').fill('Thank you!');
    await page.waitForFunction(() => document.querySelector('[data-testid="brand-preview"]').dataset.shopName === 'Sunline Tint & Wrap', null, WAIT);
    // Without a logo the documents keep the maker's accent whatever colour is chosen.
    await identity.locator('[data-setting="invoice_accent"]').fill('#1d4ed8');
    await page.waitForTimeout(700);
    assert.equal(await page.locator('[data-testid="brand-preview"]').getAttribute('data-accent'), '#fd6c02');
    // An SVG is refused; a PNG is previewed with the shop's colour, then saved.
    await section.locator('[data-testid="brand-logo-file"]').setInputFiles({ name: 'logo.svg', mimeType: 'image/svg+xml', buffer: Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"><script>top.__xss=11</script></svg>') });
    await section.locator('.error-box').waitFor(WAIT);
    assert.match(await section.locator('.error-box').textContent(), /Use a PNG, JPEG, WebP, or GIF logo\./);
    const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');
    await section.locator('[data-testid="brand-logo-file"]').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: png });
    await page.waitForFunction(() => document.querySelector('[data-testid="brand-preview"]').dataset.accent === '#1d4ed8', null, WAIT);
    // The frame's new document may load a moment after the preview's data says what it shows.
    await preview.locator('img.logo').first().waitFor(WAIT);
    assert.equal(await preview.locator('img.logo').count(), 1);
    await assertInert(previewFrame(), 'branding preview with a logo');
    await section.screenshot({ path: path.join(shots, 'admin-branding.png') });
    await section.locator('[data-testid="brand-logo-save"]').click();
    await section.locator('.info-box').waitFor(WAIT);
    // The logo is kept, served as the PNG it is, and on every document.
    const logo = await page.request.get(`${srv.url}/api/invoices/branding/logo`);
    assert.equal(logo.status(), 200);
    assert.equal(logo.headers()['content-type'], 'image/png');
    assert.equal(logo.headers()['x-content-type-options'], 'nosniff');
    assert.ok((await logo.body()).equals(png));
    await page.goto(`${srv.url}/api/invoices/html?id=EST-20250301-090000`);
    assert.ok((await page.locator('img.logo').getAttribute('src')).startsWith('data:image/png;base64,iVBORw0KGgo'));
    await page.screenshot({ path: path.join(shots, 'invoice-with-logo.png'), fullPage: true });
    assert.equal(await xssRan(), undefined);
  });

  assert.deepEqual(con.errors, [], 'console errors');
} catch (e) {
  failed = true;
  reportFailure(e, srv);
} finally {
  await browser.close();
  await srv.stop();
}
process.exit(failed ? 1 : 0);
