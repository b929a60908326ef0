// Browser test of the projects: a cut becomes a project on the board, the job moves through
// the stages with its buttons and by dragging, a technician is added and assigned, and an
// inspection is saved from the tablet form with a real PNG (a fake one and an SVG are turned
// away). Screenshots of each screen go to <build>/e2e-screens. Fails on any console error.
//
// usage: node projects.mjs <vellumark binary> <source root> <build folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { startServer, launchBrowser, watchConsole, screensDir, step, reportFailure } from './lib.mjs';

const [binary, sourceRoot, buildDir] = process.argv.slice(2);
if (!binary || !sourceRoot || !buildDir) {
  console.error('usage: node projects.mjs <vellumark binary> <source root> <build folder>');
  process.exit(2);
}
const shots = screensDir(buildDir);
const WAIT = { timeout: 60000 }; // an ASan build answers slowly

// A real PNG: `w` x `h` pixels of a colour gradient (RGB, no filter), written by hand.
function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k += 1) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
function gradientPng(w, h) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  const rows = [];
  for (let y = 0; y < h; y += 1) {
    const row = Buffer.alloc(1 + w * 3);
    for (let x = 0; x < w; x += 1) {
      row[1 + x * 3] = Math.round((255 * x) / w);
      row[2 + x * 3] = Math.round((255 * y) / h);
      row[3 + x * 3] = 160;
    }
    rows.push(row);
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}

const server = await startServer({
  binary,
  sourceRoot,
  prepare: ({ rootDir }) => {
    // An empty shop: the demo projects would only blur the board.
    fs.rmSync(path.join(rootDir, 'demo_seed'), { recursive: true, force: true });
  },
});
const browser = await launchBrowser(sourceRoot);
let failed = false;
const api = async (p) => (await fetch(`${server.url}${p}`)).json();
const post = async (p, body) => (await fetch(`${server.url}${p}`, {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
})).json();
const stageOf = async (id) => (await api('/api/projects')).projects.find((p) => p.id === id).progress.stage;

try {
  const context = await browser.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await context.newPage();
  const con = watchConsole(page);
  page.setDefaultTimeout(60000);
  const board = page.locator('[data-testid="project-board"]');
  let estimateId = '';
  let projectId = '';
  const cardOf = () => board.locator(`[data-project-id="${projectId}"]`);
  const column = (stage) => board.locator(`[data-stage="${stage}"]`);

  await step('cut a job for a customer', async () => {
    const { truck } = server.fixtures;
    const kit = await post('/api/kit', { kit_id: truck.id, selected: ['LEFT FRONT ROLLUP', 'RIGHT FRONT ROLLUP'] });
    assert.equal(kit.ok, true, JSON.stringify(kit).slice(0, 300));
    const cut = await post('/api/cut', { customer: { first: 'Ana', last: 'Diaz', email: 'ana@example.com', phone: '555 123 4567' } });
    const rec = cut.recorded ? cut : await post('/api/cut/record', { cut_id: cut.cut_id });
    estimateId = rec.estimate.id;
    assert.match(estimateId, /^EST-/);
  });

  await step('make a project from the last cut on the board', async () => {
    await page.goto(`${server.url}/#projects`);
    await page.waitForSelector('body[data-ready="1"]', WAIT);
    assert.equal(await board.locator('[data-stage]').count(), 10);
    await page.click('[data-testid="project-from-cut"]');
    await board.locator('[data-project-id]').first().waitFor(WAIT);
    projectId = await board.locator('[data-project-id]').first().getAttribute('data-project-id');
    assert.match(projectId, /^PRJ-\d{8}-\d{6}-[0-9A-F]{4}$/);
    const card = cardOf();
    assert.equal(await column('Project Created').locator(`[data-project-id="${projectId}"]`).count(), 1);
    assert.match(await card.textContent(), /Ana Diaz/);
    assert.match(await card.textContent(), /2021 Ford F-150/);
    assert.equal(await card.locator('[data-testid="card-estimate"]').getAttribute('href'), `/invoice.html?id=${encodeURIComponent(estimateId)}`);
    const projects = (await api('/api/projects')).projects;
    assert.deepEqual(projects[0].estimate_ids, [estimateId]);
    await page.screenshot({ path: path.join(shots, 'projects-board.png') });
  });

  await step('move the job with its arrow and by dragging', async () => {
    await cardOf().locator('[data-move="next"]').click();
    await column('Vehicle Received').locator(`[data-project-id="${projectId}"]`).waitFor(WAIT);
    assert.equal(await stageOf(projectId), 'Vehicle Received');
    await cardOf().dragTo(column('In Bay'));
    await column('In Bay').locator(`[data-project-id="${projectId}"]`).waitFor(WAIT);
    assert.equal(await stageOf(projectId), 'In Bay');
    await cardOf().locator('[data-move="back"]').click();
    await column('In Preparation').locator(`[data-project-id="${projectId}"]`).waitFor(WAIT);
    assert.equal(await stageOf(projectId), 'In Preparation');
    await page.screenshot({ path: path.join(shots, 'projects-moved.png') });
  });

  await step('add, rename and deactivate technicians', async () => {
    for (const name of ['Sam Ortiz', 'Kim Lee']) {
      await page.fill('[data-testid="tech-name"]', name);
      await page.click('[data-testid="tech-add"]');
      await page.locator('[data-testid="tech-list"] [data-tech-id]').nth(name === 'Sam Ortiz' ? 0 : 1).waitFor(WAIT);
    }
    const kim = page.locator('[data-testid="tech-list"] [data-tech-id]').nth(1);
    await kim.locator('input[type="text"]').fill('Kim Lee-Park');
    await kim.locator('input[type="checkbox"]').uncheck();
    await kim.getByRole('button', { name: 'Save' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="tech-list"] .row-hidden').length === 1, null, WAIT);
    const techs = (await api('/api/techs')).techs;
    assert.deepEqual(techs.map((t) => [t.name, t.active]), [['Sam Ortiz', true], ['Kim Lee-Park', false]]);
    await page.locator('[data-testid="techs-card"]').screenshot({ path: path.join(shots, 'projects-techs.png') });
  });

  await step('open the project and assign a technician', async () => {
    await cardOf().locator('[data-open]').click();
    const pg = page.locator('[data-testid="project-page"]');
    await pg.waitFor(WAIT);
    // The inactive technician is not offered.
    assert.deepEqual(await pg.locator('[data-testid="project-tech"] option').allTextContents(), ['No technician', 'Sam Ortiz']);
    await pg.locator('[data-testid="project-tech"]').selectOption({ label: 'Sam Ortiz' });
    await pg.locator('[data-testid="project-assign"]').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="project-tech-now"]')?.textContent === 'Sam Ortiz', null, WAIT);
    const p = (await api('/api/projects')).projects.find((x) => x.id === projectId);
    assert.equal(p.tech, 'Sam Ortiz');
    assert.match(p.tech_id, /^TECH-[0-9A-F]{6}$/);
    assert.equal(await pg.locator(`[data-testid="project-estimates"] a[href="/invoice.html?id=${encodeURIComponent(estimateId)}"]`).count(), 1);
  });

  await step('inspect on the tablet form with a real PNG', async () => {
    const form = page.locator('[data-testid="inspection-form"]');
    await form.locator('[data-testid="insp-status"]').selectOption('Damage noted');
    await form.locator('[data-testid="insp-notes"]').fill('Chip on the hood, old film on the back glass');
    // An SVG and a "PNG" that holds HTML are turned away in the page (the shop program drops
    // them too, see the API tests).
    await form.locator('[data-testid="insp-files"]').setInputFiles([
      { name: 'hood.png', mimeType: 'image/png', buffer: gradientPng(96, 64) },
      { name: 'drawing.svg', mimeType: 'image/svg+xml', buffer: Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"/>') },
      { name: 'fake.png', mimeType: 'image/png', buffer: Buffer.from('<html><script>alert(1)</script></html>') },
    ]);
    await form.locator('[data-testid="insp-previews"] img').first().waitFor(WAIT);
    await form.filter({ hasText: 'fake.png could not be opened as a picture' }).waitFor(WAIT);
    assert.match(await form.textContent(), /drawing\.svg is not a PNG, JPEG, WebP or GIF picture/);
    assert.equal(await form.locator('[data-testid="insp-previews"] img').count(), 1);
    // The real PNG decodes in the preview.
    const w = await form.locator('[data-testid="insp-previews"] img').first().evaluate((img) => img.naturalWidth);
    assert.equal(w, 96);
    await page.screenshot({ path: path.join(shots, 'projects-inspection-form.png'), fullPage: true });
    await form.locator('[data-testid="insp-save"]').click();
    const msg = page.locator('[data-testid="insp-msg"]');
    await msg.filter({ hasText: 'Inspection saved with 1 photo' }).waitFor(WAIT);
    assert.doesNotMatch(await msg.textContent(), /not accepted/);
    assert.match(await msg.textContent(), /shown on 1 estimate/);
    assert.equal(await page.locator('[data-testid="insp-previews"] img').count(), 1);
    const p = (await api('/api/projects')).projects.find((x) => x.id === projectId);
    assert.equal(p.inspection.status, 'Damage noted');
    assert.equal(p.inspection.photos.length, 1);
    assert.equal(p.inspection.photos[0].name, 'hood.png');
    // The estimate carries the summary; its inspection view serves the photo.
    const shown = await api(`/api/invoices/inspection?id=${encodeURIComponent(estimateId)}`);
    assert.equal(shown.estimate.inspection.photo_count, 1);
    assert.equal(shown.estimate.inspection.photos, undefined);
    assert.equal(shown.inspection.photos[0].data, p.inspection.photos[0].data);
    await page.screenshot({ path: path.join(shots, 'projects-inspection-saved.png'), fullPage: true });
  });

  await step('finish the job from the project page', async () => {
    const pg = page.locator('[data-testid="project-page"]');
    await pg.locator('[data-testid="project-stage"]').selectOption('Completed');
    await pg.locator('[data-testid="project-set-stage"]').click();
    await page.waitForFunction(() => /Completed · 100%/.test(document.querySelector('[data-testid="project-stage-now"]')?.textContent || ''), null, WAIT);
    await page.screenshot({ path: path.join(shots, 'projects-page.png'), fullPage: true });
    await page.click('[data-testid="project-back"]');
    await column('Completed').locator(`[data-project-id="${projectId}"]`).waitFor(WAIT);
    assert.match(await cardOf().locator('[data-testid="card-tech"]').textContent(), /Sam Ortiz/);
    await page.screenshot({ path: path.join(shots, 'projects-board-done.png') });
  });

  await step('create a project by hand from a package', async () => {
    await page.click('[data-tab="projects"]');
    await page.click('[data-testid="project-new"]');
    const dlg = page.locator('dialog.dialog');
    await dlg.waitFor(WAIT);
    await dlg.locator('[data-testid="np-first"]').fill('Bo');
    await dlg.locator('[data-testid="np-email"]').fill('bo@example.com');
    await dlg.locator('[data-testid="np-year"]').fill('2019');
    await dlg.locator('[data-testid="np-make"]').fill('Honda');
    await dlg.locator('[data-testid="np-model"]').fill('Civic');
    const pkgs = await dlg.locator('[data-testid="np-package"] option').count();
    assert.ok(pkgs > 1, 'the price book offers packages');
    await dlg.locator('[data-testid="np-package"]').selectOption({ index: 1 });
    await dlg.locator('[data-testid="np-tech"]').selectOption({ label: 'Sam Ortiz' });
    await page.screenshot({ path: path.join(shots, 'projects-new-dialog.png') });
    await dlg.getByRole('button', { name: 'Create project' }).click();
    const card = column('Project Created').locator('[data-project-id]').filter({ hasText: 'Bo' });
    await card.waitFor(WAIT);
    assert.match(await card.textContent(), /2019 Honda Civic/);
    assert.match(await card.textContent(), /Tech: Sam Ortiz/);
    const made = (await api('/api/projects')).projects.find((p) => p.customer.first === 'Bo');
    assert.ok(made.package.items.length > 0);
    assert.ok(made.total > 0);
    assert.equal(made.email_notify_on_status, true);
    assert.deepEqual(made.estimate_ids, []);
  });

  await step('the inspection form on a tablet screen', async () => {
    await page.setViewportSize({ width: 1024, height: 768 });
    await cardOf().locator('[data-open]').click();
    const form = page.locator('[data-testid="inspection-form"]');
    await form.scrollIntoViewIfNeeded();
    for (const name of ['Take photo', 'Add photos from files', 'Save inspection']) {
      const box = await form.getByRole('button', { name }).boundingBox();
      assert.ok(box && box.height >= 48, `${name} is a large target`);
    }
    await page.screenshot({ path: path.join(shots, 'projects-inspection-tablet.png') });
    await page.click('[data-testid="project-back"]');
    await page.setViewportSize({ width: 1366, height: 900 });
  });

  await step('name the technician on the estimate', async () => {
    await page.click('[data-tab="estimate"]');
    const box = page.locator('[data-testid="estimate"]');
    await box.locator('[data-testid="estimate-tech"]').selectOption({ label: 'Sam Ortiz' });
    await box.locator('[data-testid="estimate-tech-save"]').click();
    await box.filter({ hasText: 'Technician: Sam Ortiz' }).waitFor(WAIT);
    const shown = await api(`/api/invoices/inspection?id=${encodeURIComponent(estimateId)}`);
    assert.equal(shown.estimate.tech, 'Sam Ortiz');
    assert.match(shown.estimate.tech_id, /^TECH-/);
    // The record keeps its inspection summary through the editor's save.
    assert.equal(shown.estimate.inspection.photo_count, 1);
    await box.screenshot({ path: path.join(shots, 'projects-estimate-tech.png') });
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
