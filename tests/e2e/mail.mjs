// Browser test of e-mail delivery: Send by e-mail on the invoice page (recipient from the
// customer, an edited subject, progress while the PDF is made, the answer in words) with the
// message checked where it arrives, at the loopback SMTP server (scripts/peers/smtp), PDF
// attachment and all; Download PDF; the hub's E-mail button refusing two addresses; and Admin
// → Mail's "Send test message". Exits 77 (skipped) without the SMTP peer.
//
// usage: node mail.mjs <vellumark binary> <source root> <build folder>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, watchConsole, screensDir, step, reportFailure } from './lib.mjs';

const [binary, sourceRoot, buildDir] = process.argv.slice(2);
if (!binary || !sourceRoot || !buildDir) {
  console.error('usage: node mail.mjs <vellumark binary> <source root> <build folder>');
  process.exit(2);
}
const env = process.env;
if (!env.VM_SMTP_HOST) {
  console.log('skipped: VM_SMTP_HOST is not set (scripts/peers/smtp)');
  process.exit(77);
}
const shots = screensDir(buildDir);
const WAIT = { timeout: 60000 };
const tag = `e2e-${process.pid}`;
const customer = `ana-${tag}@example.com`;
const ID = 'EST-20250301-090000';

function messagesTo(address) {
  const dir = env.VM_SMTP_MESSAGES;
  return fs.readdirSync(dir).filter((n) => n.endsWith('.json') && !n.startsWith('.')).sort()
    .map((n) => JSON.parse(fs.readFileSync(path.join(dir, n), 'utf8')))
    .filter((m) => m.envelope.to.includes(address));
}

function seed({ rootDir, dataDir }) {
  fs.copyFileSync(env.VM_SMTP_CERT, path.join(rootDir, 'cacert.pem'));
  const est = path.join(dataDir, 'estimates');
  fs.mkdirSync(est, { recursive: true });
  const rec = {
    id: ID, status: 'open', doc_kind: 'invoice', created: '2025-03-01T09:00:00-05:00',
    customer: 'Ana Diaz', vehicle: '2021 Ford F-150',
    contact: { first: 'Ana', last: 'Diaz', email: customer },
    line_items: [{ desc: 'Windshield strip', amount: 80 }, { desc: 'Install labor', amount: 150 }],
    subtotal: 230, total: 230,
  };
  fs.writeFileSync(path.join(est, `${ID}.json`), JSON.stringify(rec, null, 2));
}

const srv = await startServer({
  binary, sourceRoot, prepare: seed,
  settings: {
    shop_name: 'Sunline Tint & Wrap',
    smtp_host: '127.0.0.1', smtp_port: Number(env.VM_SMTP_STARTTLS_PORT), smtp_security: 'starttls',
    smtp_user: env.VM_SMTP_USER, smtp_password: env.VM_SMTP_PASSWORD,
    smtp_from_email: env.VM_SMTP_USER, smtp_from_name: 'Sunline Tint', smtp_auth_mode: 'password',
  },
});
const browser = await launchBrowser(sourceRoot);
let failed = false;
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
  const page = await context.newPage();
  const con = watchConsole(page);
  page.setDefaultTimeout(60000);

  await step('send the invoice by e-mail from its page', async () => {
    await page.goto(`${srv.url}/invoice.html?id=${ID}`);
    await page.locator('[data-testid="invoice-email"]').click();
    const dlg = page.locator('[data-testid="mail-dialog"]');
    await dlg.waitFor(WAIT);
    assert.equal(await dlg.locator('[data-testid="mail-to"]').inputValue(), customer);
    assert.equal(await dlg.locator('[data-testid="mail-subject"]').inputValue(), `Tint estimate ${ID} — $230.00`);
    await dlg.locator('[data-testid="mail-subject"]').fill(`Your invoice from Sunline (${tag})`);
    await dlg.locator('[data-testid="mail-send"]').click();
    await dlg.locator('[data-testid="mail-sent"]').waitFor(WAIT);
    assert.match(await dlg.locator('[data-testid="mail-sent"]').textContent(), new RegExp(`Invoice sent to ${customer}.*PDF of the document is attached`));
    await page.screenshot({ path: path.join(shots, 'mail-sent.png') });
    await dlg.locator('[data-testid="mail-send"]').click(); // now "Close"
    await page.waitForFunction(() => document.querySelector('[data-testid="invoice-status"]').textContent === 'Sent', null, WAIT);
  });

  await step('the message arrived with both parts and the PDF', async () => {
    const got = messagesTo(customer);
    assert.equal(got.length, 1);
    const m = got[0];
    assert.equal(m.subject, `Your invoice from Sunline (${tag})`);
    assert.equal(m.secure, true);
    assert.deepEqual(m.from_value[0], { address: env.VM_SMTP_USER, name: 'Sunline Tint' });
    assert.match(m.text, /^Hi Ana Diaz,\n\nYour tint estimate is \$230\.00 for 2021 Ford F-150\./);
    assert.match(m.html, /Windshield strip/);
    assert.equal(m.attachments.length, 1);
    assert.equal(m.attachments[0].filename, `${ID}.pdf`);
    const pdf = path.join(srv.tmp, 'got.pdf');
    fs.writeFileSync(pdf, Buffer.from(m.attachments[0].content_base64, 'base64'));
    const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
    assert.match(text, /Windshield strip/);
    assert.match(text, /230\.00/);
  });

  await step('Download PDF gives the document as a PDF', async () => {
    const href = await page.locator('[data-testid="invoice-pdf"]').getAttribute('href');
    const res = await page.request.get(`${srv.url}${href}`);
    assert.equal(res.status(), 200);
    assert.equal(res.headers()['content-type'], 'application/pdf');
    assert.equal((await res.body()).subarray(0, 4).toString(), '%PDF');
  });

  await step('the hub refuses two addresses in one recipient field', async () => {
    await page.goto(`${srv.url}/#invoices`);
    const row = page.locator(`[data-testid="hub-rows"] tr[data-id="${ID}"]`);
    await row.waitFor(WAIT);
    await row.locator('[data-action="email"]').click();
    const dlg = page.locator('[data-testid="mail-dialog"]');
    await dlg.waitFor(WAIT);
    await dlg.locator('[data-testid="mail-to"]').fill(`${customer}, evil-${tag}@example.net`);
    con.allow(/api\/estimate\/send/); // the 400 of the refusal
    await dlg.locator('[data-testid="mail-send"]').click();
    await dlg.locator('[data-testid="mail-failed"]').waitFor(WAIT);
    assert.match(await dlg.locator('[data-testid="mail-failed"]').textContent(), /one e-mail address/);
    await page.screenshot({ path: path.join(shots, 'mail-refused.png') });
    await page.keyboard.press('Escape');
    assert.equal(messagesTo(`evil-${tag}@example.net`).length, 0);
  });

  await step('Admin → Mail sends a test message', async () => {
    await page.goto('about:blank'); // a new hash alone does not load the page again
    await page.goto(`${srv.url}/#admin`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    const box = page.locator('#admin-settings-mail');
    await box.waitFor(WAIT);
    await box.locator('[data-testid="mail-test-to"]').fill(`test-${tag}@example.com`);
    await box.locator('[data-testid="mail-test"]').click();
    await box.locator('[data-testid="mail-test-ok"]').waitFor(WAIT);
    assert.equal(messagesTo(`test-${tag}@example.com`).length, 1);
    assert.ok(await box.locator('[data-testid="mail-connect-gmail"]').isVisible());
    await box.screenshot({ path: path.join(shots, 'admin-mail.png') });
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
