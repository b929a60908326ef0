// Browser test of the cloud side against the PostgreSQL-backed stand-in (scripts/peers/postgres;
// started here when the run did not start it): a pattern request filed from the cutting screen
// when no kit matches, the customer portal made from the project page, the customer's approval
// seen by the shop, and the company jobs pulled onto the board. Screenshots go to
// <build>/e2e-screens. Fails on any console error.
//
// usage: node cloud.mjs <vellumark binary> <source root> <build folder>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { startServer, launchBrowser, watchConsole, screensDir, step, reportFailure } from './lib.mjs';

const [binary, sourceRoot, buildDir] = process.argv.slice(2);
if (!binary || !sourceRoot || !buildDir) {
  console.error('usage: node cloud.mjs <vellumark binary> <source root> <build folder>');
  process.exit(2);
}
const shots = screensDir(buildDir);
const WAIT = { timeout: 60000 };

// The peer of this run, or one of our own.
let ownPeer = '';
if (!process.env.VM_CLOUD_URL) {
  ownPeer = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumark-e2e-cloud-'));
  const r = spawnSync('bash', [path.join(sourceRoot, 'scripts/peers/postgres'), 'start', ownPeer], { stdio: 'inherit' });
  if (r.status !== 0) throw new Error('could not start scripts/peers/postgres');
  for (const line of fs.readFileSync(path.join(ownPeer, 'env'), 'utf8').split('\n')) {
    const m = /^([A-Z_]+)=(.*)$/.exec(line);
    if (m) process.env[m[1]] = m[2].replace(/^'(.*)'$/, '$1');
  }
}
const CLOUD = process.env.VM_CLOUD_URL;
const CA = fs.readFileSync(process.env.VM_CLOUD_CA);

function sql(query) {
  const r = spawnSync('psql', ['-X', '-At', '-v', 'ON_ERROR_STOP=1', '-h', process.env.VM_PG_HOST, '-p', process.env.VM_PG_PORT,
    '-U', 'cloud', '-d', 'cloud', '-c', query], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(r.stderr);
  return r.stdout.trim();
}

// The customer's browser side, trusting the stand-in's authority.
function customer(method, url, form) {
  return new Promise((resolve, reject) => {
    const body = form ? new URLSearchParams(form).toString() : '';
    const req = https.request(url, {
      method, ca: CA,
      headers: form ? { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': Buffer.byteLength(body) } : {},
    }, (res) => {
      let data = '';
      res.on('data', (c) => { data += c; });
      res.on('end', () => resolve({ status: res.statusCode, body: data }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const tag = `e2e${process.pid}`;
const org = `org-${tag},(x).*`;
const server = await startServer({
  binary,
  sourceRoot,
  prepare: ({ rootDir }) => {
    fs.rmSync(path.join(rootDir, 'demo_seed'), { recursive: true, force: true });
    fs.copyFileSync(process.env.VM_CLOUD_CA, path.join(rootDir, 'cacert.pem'));
  },
  settings: { supabase_url: CLOUD, supabase_anon_key: process.env.VM_CLOUD_ANON_KEY, shop_name: 'Clear View Tint' },
});
const browser = await launchBrowser(sourceRoot);
let failed = false;
const post = async (p, body) => (await fetch(`${server.url}${p}`, {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
})).json();

try {
  const context = await browser.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await context.newPage();
  const con = watchConsole(page);
  page.setDefaultTimeout(60000);

  await step('request a pattern for a vehicle no kit covers', async () => {
    await page.goto(`${server.url}/#cut`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    const form = page.locator('[data-testid="pattern-request-form"]');
    assert.equal(await form.isHidden(), true);
    await page.fill('[data-testid="kit-search"]', `1987 Zastava Yugo-${tag}`);
    await form.waitFor({ state: 'visible', ...WAIT });
    assert.equal(await page.inputValue('[data-testid="pr-year"]'), '1987');
    assert.equal(await page.inputValue('[data-testid="pr-make"]'), 'Zastava');
    assert.equal(await page.inputValue('[data-testid="pr-model"]'), `Yugo-${tag}`);
    await page.fill('[data-testid="pr-notes"]', 'Front doors and back glass');
    await page.click('[data-testid="pr-send"]');
    await page.locator('[data-testid="pr-msg"]').getByText(/^Sent:/).waitFor(WAIT);
    const row = page.locator('[data-testid="pattern-request-list"] li').first();
    assert.equal(await row.locator('[data-testid="pr-state"]').textContent(), 'Sent');
    assert.equal(sql(`select make || '|' || notes || '|' || shop from shop_pattern_requests where model = 'Yugo-${tag}'`),
      'Zastava|Front doors and back glass|Clear View Tint');
    await page.screenshot({ path: path.join(shots, 'cloud-pattern-request.png') });
    await row.locator('[data-close-request]').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="pattern-request-list"] [data-testid="pr-state"]')?.textContent === 'Closed', null, WAIT);
  });

  let projectId = '';
  await step('make the customer portal from the project page', async () => {
    const made = await post('/api/projects/create', {
      customer: { first: 'Ana', last: 'Diaz', email: 'ana@example.com' },
      vehicle: { year: '2021', make: 'Ford', model: 'F-150' }, package: { name: 'Full front' },
    });
    projectId = made.project.id;
    await page.goto(`${server.url}/#projects`);
    await page.reload();  // a fresh first draw that holds the new project
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    await page.locator(`[data-project-id="${projectId}"] [data-open]`).click();
    const card = page.locator('[data-testid="portal-card"]');
    await card.waitFor(WAIT);
    await card.locator('[data-testid="portal-create"]').click();
    await page.waitForFunction((c) => document.querySelector('[data-testid="portal-link"]')?.textContent.startsWith(c), `${CLOUD}/functions/v1/project-api?token=`, WAIT);
    await page.locator('[data-testid="portal-card"] [data-testid="portal-send-update"]').click();
    await page.locator('[data-testid="portal-msg"]').getByText(/Progress e-mail sent/).waitFor(WAIT);
    await page.locator('[data-testid="portal-card"]').screenshot({ path: path.join(shots, 'cloud-portal-card.png') });
  });

  await step('the customer approves on the portal and the shop sees it', async () => {
    const link = await page.locator('[data-testid="portal-link"]').textContent();
    const token = new URL(link).searchParams.get('token');
    assert.match(token, /^[0-9a-f]{48}$/);
    const view = await customer('GET', link);
    assert.equal(view.status, 200);
    assert.match(view.body, /<p id=stage>Project Created<\/p>/);
    const answer = await customer('POST', `${CLOUD}/functions/v1/project-api`, { token, decision: 'approve', message: 'Go ahead' });
    assert.equal(answer.status, 200);
    await page.locator('[data-testid="portal-card"] [data-testid="portal-activity"]').click();
    await page.locator('[data-testid="portal-approval"]').getByText(/Customer answer: approved/).waitFor(WAIT);
    assert.match(await page.locator('[data-testid="portal-activity-list"]').textContent(), /Go ahead/);
    await page.locator('[data-testid="portal-card"]').screenshot({ path: path.join(shots, 'cloud-portal-approved.png') });
  });

  await step('send for approval without shop mail: the link is shown, the answer comes back', async () => {
    con.allow(/status of 400/);  // the approval e-mail that could not go
    const card = page.locator('[data-testid="portal-card"]');
    await card.locator('[data-testid="portal-send-approval"]').click();
    await page.locator('[data-testid="portal-msg"]').getByText(/Connect shop email in Admin to send approval emails/).waitFor(WAIT);
    const approvalLink = await page.locator('[data-testid="portal-approval-link"]').textContent();
    assert.ok(approvalLink.startsWith(`${CLOUD}/functions/v1/project-api?token=`), approvalLink);
    assert.equal(await page.locator('[data-testid="portal-approval-status"]').textContent(), 'Approval: waiting for the customer’s answer.');
    const token = new URL(approvalLink).searchParams.get('token');
    const answer = await customer('POST', `${CLOUD}/functions/v1/project-api`, { token, decision: 'approve' });
    assert.equal(answer.status, 200);
    // Opening the project again reads the answer back onto it.
    await page.locator('[data-testid="project-back"]').click();
    await page.locator(`[data-project-id="${projectId}"] [data-open]`).click();
    await page.locator('[data-testid="portal-approval-status"]').getByText(/^Approval: approved by the customer \(/).waitFor(WAIT);
    const stored = (await (await fetch(`${server.url}/api/projects`)).json()).projects.find((x) => x.id === projectId);
    assert.equal(stored.status, 'approved');
    assert.ok(stored.approved_at);
    await page.locator('[data-testid="portal-card"]').screenshot({ path: path.join(shots, 'cloud-approval-read-back.png') });
  });

  await step('the Admin screen shows, checks and tests the cloud connection', async () => {
    await page.goto(`${server.url}/#admin`);
    await page.reload();
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    const section = page.locator('#admin-settings-cloud');
    await section.waitFor(WAIT);
    const setting = (key) => page.locator(`[data-setting="${key}"]`);
    assert.equal(await setting('supabase_url').inputValue(), CLOUD);
    assert.equal(await setting('supabase_anon_key').inputValue(), process.env.VM_CLOUD_ANON_KEY);
    await section.locator('[data-testid="cloud-test"]').click();
    await section.locator('[data-testid="cloud-test-msg"]').getByText('Connected. Status e-mails go out from updates@cloud.vellumark.test.').waitFor(WAIT);
    await setting('supabase_anon_key').fill('sb_publishable_wrong-key-000000000000000000000');
    await section.locator('[data-testid="cloud-test"]').click();
    await section.locator('[data-testid="cloud-test-msg"]').getByText(`The cloud project at ${CLOUD} refused the publishable key (HTTP 401).`).waitFor(WAIT);
    await setting('supabase_anon_key').fill(process.env.VM_CLOUD_ANON_KEY);
    await setting('supabase_url').fill('http://cloud.example.com');
    assert.equal(await setting('supabase_url').getAttribute('aria-invalid'), 'true');
    assert.match(await section.textContent(), /Cloud address must be an https:\/\/ address/);
    await setting('supabase_url').fill(CLOUD);
    await setting('portal_organization_id').fill(org);
    await setting('portal_access_token').fill(`tok-${tag}`);
    await page.click('[data-testid="settings-save"]');
    await page.locator('[data-testid="settings-saved"]').getByText(/Cloud and portals/).waitFor(WAIT);
    assert.equal(await page.locator('[data-testid="secret-portal_access_token"]').textContent(), 'set');
    assert.equal(await setting('portal_access_token').inputValue(), '');
    assert.doesNotMatch(await page.content(), new RegExp(`tok-${tag}`));
    await section.locator('[data-testid="cloud-test"]').click();  // the saved connection
    await section.locator('[data-testid="cloud-test-msg"]').getByText(/^Connected\./).waitFor(WAIT);
    await section.evaluate((el) => { el.scrollIntoView({ block: 'start' }); window.scrollBy(0, -110); });
    await page.screenshot({ path: path.join(shots, 'cloud-admin.png') });
  });

  await step('pull the company portal jobs onto the board, twice', async () => {
    sql(`insert into portal_sessions values ('tok-${tag}', '${org}')`);
    sql(`insert into jobs(id, organization_id, status, customer_name, customer_email, title, vehicle_label) values
         ('job-${tag}', '${org}', 'booked', 'Lee Park', 'lee@example.com', 'Ceramic tint', '2022 Kia EV6')`);
    await page.goto(`${server.url}/#projects`);
    await page.reload();
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    for (const expected of [/1 new, 0 updated/, /0 new, 1 updated/]) {
      await page.click('[data-testid="jobs-pull"]');
      await page.locator('[data-testid="jobs-pull-msg"]').getByText(expected).waitFor(WAIT);
    }
    const board = page.locator('[data-testid="project-board"]');
    const cards = board.locator('[data-stage="Approved"] [data-project-id]');
    await cards.first().waitFor(WAIT);
    assert.equal(await cards.count(), 1);
    assert.match(await cards.first().textContent(), /Lee Park/);
    await page.screenshot({ path: path.join(shots, 'cloud-jobs-pulled.png') });
  });

  assert.deepEqual(con.errors, [], 'console errors');
} catch (e) {
  failed = true;
  reportFailure(e, server);
} finally {
  await browser.close();
  await server.stop();
  if (ownPeer) spawnSync('bash', [path.join(sourceRoot, 'scripts/peers/postgres'), 'stop', ownPeer], { stdio: 'inherit' });
}
process.exit(failed ? 1 : 0);
