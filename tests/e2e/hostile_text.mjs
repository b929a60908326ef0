// Hostile text in every record: script tags, event-handler attributes, javascript: addresses,
// attribute breakers, CR/LF, NUL, bidi controls, spreadsheet formulas and one-megabyte strings,
// put into the text fields of customers, an estimate (contact, notes, lines, terms), a roll, a
// package, the shop settings, a project with its inspection, a technician, a shop kit and a
// pattern request. Then every screen, the invoice document and the three exports
// are opened: no script of the texts runs (a marker would be set and a dialog opened), no page
// grows wider than the window, and every workbook part is well-formed XML.
//
// usage: node hostile_text.mjs <vellumark binary> <source root> <build folder>
import assert from 'node:assert/strict';
import path from 'node:path';
import zlib from 'node:zlib';
import { startServer, launchBrowser, watchConsole, screensDir, step } from './lib.mjs';

const [binary, sourceRoot, buildDir] = process.argv.slice(2);
if (!binary || !sourceRoot || !buildDir) {
  console.error('usage: node hostile_text.mjs <vellumark binary> <source root> <build folder>');
  process.exit(2);
}
const shots = screensDir(buildDir);
const WAIT = { timeout: 60000 };

const MARK = 'window.__hostile=(window.__hostile||0)+1';
const HOSTILE = [
  `<script>${MARK}</script>`,
  `<img src=x onerror="${MARK}">`,
  `"><svg onload="${MARK}">`,
  `' autofocus onfocus='${MARK}' x='`,
  `javascript:${MARK}`,
  `</textarea></title></style><iframe srcdoc="<script>parent.${MARK}</script>">`,
  'Ana\r\nBcc: victim@example.com\r\n\r\nbody',
  'nul\u0000byte',
  '\u202Etxt.exe\u202C and \u2066isolate\u2069 \u200F',
  '=HYPERLINK("http://example.com","x")',
  `{{constructor.constructor('${MARK}')()}}`,
  'W'.repeat(400) + 'no-break-in-this-very-long-word'.repeat(20),
];
const text = (i) => HOSTILE[i % HOSTILE.length];
const MEGABYTE = 'M'.repeat(1 << 20);

// The entries of a zip (stored or deflated), read from its central directory.
function unzip(buf) {
  let eocd = buf.length - 22;
  while (eocd >= 0 && buf.readUInt32LE(eocd) !== 0x06054b50) eocd -= 1;
  assert.ok(eocd >= 0, 'no end of central directory');
  const count = buf.readUInt16LE(eocd + 10);
  let at = buf.readUInt32LE(eocd + 16);
  const out = new Map();
  for (let i = 0; i < count; i += 1) {
    assert.equal(buf.readUInt32LE(at), 0x02014b50, 'bad central directory entry');
    const method = buf.readUInt16LE(at + 10);
    const size = buf.readUInt32LE(at + 20);
    const nameLen = buf.readUInt16LE(at + 28);
    const extraLen = buf.readUInt16LE(at + 30);
    const commentLen = buf.readUInt16LE(at + 32);
    const local = buf.readUInt32LE(at + 42);
    const name = buf.subarray(at + 46, at + 46 + nameLen).toString('utf8');
    const dataAt = local + 30 + buf.readUInt16LE(local + 26) + buf.readUInt16LE(local + 28);
    const raw = buf.subarray(dataAt, dataAt + size);
    out.set(name, method === 0 ? raw : zlib.inflateRawSync(raw));
    at += 46 + nameLen + extraLen + commentLen;
  }
  return out;
}

const server = await startServer({ binary, sourceRoot });
const browser = await launchBrowser(sourceRoot);
const post = async (p, body) => {
  const res = await fetch(`${server.url}${p}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return { status: res.status, json: await res.json().catch(() => null) };
};
let failed = false;
const accepted = [];
const refused = [];
const note = (what, r) => (r.status === 200 && r.json && r.json.ok !== false ? accepted : refused).push(`${what} (${r.status})`);
let estimateId = '';
try {
  await step('hostile text goes into every record', async () => {
    for (let i = 0; i < HOSTILE.length; i += 1) {
      const r = await post('/api/crm/save', {
        first: text(i), last: text(i + 1), business: text(i + 2), email: text(i + 3), phone: text(i + 4),
        address: text(i + 5), notes: text(i + 6), vin: text(i + 7),
        vehicles: [{ year: text(i + 8), make: text(i + 9), model: text(i + 10), vin: text(i + 11) }],
      });
      note(`customer ${i}`, r);
      assert.notEqual(r.status, 500, 'a customer with odd text fails the server');
    }
    note('customer with a 1 MB note', await post('/api/crm/save', { first: 'Big', notes: MEGABYTE }));
    note('roll', await post('/api/rolls', { brand: text(0), line: text(1), notes: text(2), width_in: 60, length_ft: 100 }));
    note('package', await post('/api/projects/package-save', { package: { name: text(1), description: text(0), category: text(5), prices: { carbon: 100 } } }));
    note('settings', await post('/api/settings', {
      shop_name: text(0), shop_address: text(1), shop_phone: text(3), shop_website: text(4),
      invoice_footer: text(5), smtp_from_name: text(6), shop_location: text(2),
    }));
    note('payment link', await post('/api/settings', { payment_link: text(4) }));
    const kits = await (await fetch(`${server.url}/api/kits`)).json();
    const kit = kits.kits[0];
    await post('/api/kit', { kit_id: kit.id, selected: kit.pieces.slice(0, 2) });
    const cut = await post('/api/cut', { customer: { first: text(0), last: text(1), email: text(6), phone: text(2), vin: text(3) } });
    // With a cutter on the test scheduler the cut is recorded at once; without one the shop
    // records it by hand.
    const rec = cut.json.recorded ? cut : await post('/api/cut/record', { cut_id: cut.json.cut_id });
    assert.equal(rec.status, 200, JSON.stringify(rec.json));
    estimateId = rec.json.estimate.id;
    const save = await post('/api/estimate/save', {
      id: estimateId, notes: text(1), job_notes: text(2), terms_body: text(5), vehicle: text(0), tech: text(3),
      contact: { first: text(2), last: text(0), business: text(1), address: text(5) },
      line_items: HOSTILE.map((h, i) => ({ desc: h.slice(0, 480), amount: i + 1 })),
    });
    note('estimate', save);
    assert.equal(save.status, 200, JSON.stringify(save.json));
    note('estimate with a 1 MB note', await post('/api/estimate/save', { id: estimateId, notes: MEGABYTE }));
    const project = await post('/api/projects/create', {
      customer: { first: text(0), last: text(1), email: text(6), phone: text(2) },
      vehicle: { year: text(2), make: text(3), model: text(4) },
      package: { name: text(5), category: text(1), items: [{ name: text(6), price: 10 }] },
      notes: text(7), estimate_id: estimateId,
    });
    note('project', project);
    note('technician', await post('/api/techs/save', { name: text(2) }));
    if (project.json && project.json.project) {
      note('inspection', await post('/api/projects/inspection', {
        id: project.json.project.id,
        inspection: { status: text(3), damage_notes: text(4), photos: [{ name: text(5), data: `data:image/svg+xml;base64,${Buffer.from(text(0)).toString('base64')}` }] },
      }));
      note('stage note', await post('/api/projects/progress', { id: project.json.project.id, stage: 'In Bay', note: text(6) }));
    }
    // A shop kit and a pattern request are listed on the cutting screen.
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="10in" height="8in" viewBox="0 0 10 8"><path d="M0 0 L10 0 L10 8 L0 8 Z"/></svg>';
    note('kit import', await post('/api/kits/import', {
      year: text(8), make: text(0), model: text(1), label: text(2),
      files: [{ name: `${text(3).replace(/[\\/]/g, '')}.svg`, data_base64: Buffer.from(svg).toString('base64') }],
    }));
    note('pattern request', await post('/api/pattern-request', {
      year: text(2), make: text(1), model: text(0), notes: text(5), shop: text(4),
      contact: { name: text(3), email: text(6), phone: text(7) },
    }));
    console.log(`     accepted: ${accepted.length}, refused in words: ${refused.length} (${refused.join(', ')})`);
  });

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const con = watchConsole(page);
  // Refusals of the requests above show as failed loads only if a screen repeats them.
  con.allow(/Failed to load resource/);
  const dialogs = [];
  page.on('dialog', async (d) => { dialogs.push(d.message()); await d.dismiss(); });
  page.setDefaultTimeout(60000);
  const ranScript = async () => page.evaluate(() => {
    let n = window.__hostile || 0;
    for (const f of document.querySelectorAll('iframe')) {
      try { n += (f.contentWindow && f.contentWindow.__hostile) || 0; } catch (e) { /* another origin */ }
    }
    return n;
  });

  await page.goto(`${server.url}/`);
  await page.waitForSelector('body[data-ready="1"]', WAIT);
  const SCREENS = ['cut', 'glass', 'rolls', 'film', 'quote', 'pricing', 'customers', 'projects', 'invoices', 'estimate', 'admin'];
  for (const tab of SCREENS) {
    await step(`the ${tab} screen shows the texts as text`, async () => {
      await page.click(`[data-tab="${tab}"]`);
      await page.waitForSelector(`#screen-${tab}:not([hidden])`, WAIT);
      await page.waitForTimeout(400);
      if (tab === 'invoices') {
        await page.waitForSelector(`[data-testid="hub-rows"] tr[data-id="${estimateId}"]`, WAIT);
      }
      assert.equal(await ranScript(), 0, `a hostile text ran as script on ${tab}`);
      const wide = await page.evaluate(() => ({ page: document.documentElement.scrollWidth, window: window.innerWidth }));
      if (wide.page > wide.window + 1) {
        const culprits = await page.evaluate(() => [...document.querySelectorAll('#main *')]
          .filter((e) => e.getBoundingClientRect().right > window.innerWidth + 1 && e.children.length === 0)
          .slice(0, 5).map((e) => `${e.tagName.toLowerCase()}.${e.className} in ${e.parentElement.tagName.toLowerCase()}.${e.parentElement.className}`));
        assert.fail(`the ${tab} screen is ${wide.page} px wide in a ${wide.window} px window: ${culprits.join('; ')}`);
      }
      // Text running out of its card (past the card's right edge, not inside a scrolling or
      // clipping box of the card).
      const spills = await page.evaluate((screen) => {
        const out = [];
        const root = document.getElementById(`screen-${screen}`);
        const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n && out.length < 5; n = walker.nextNode()) {
          if (!n.textContent.trim()) continue;
          const card = n.parentElement.closest('.card');
          if (!card || !card.getClientRects().length) continue;
          let clipped = false;
          for (let a = n.parentElement; a && a !== card; a = a.parentElement) {
            if (getComputedStyle(a).overflowX !== 'visible') { clipped = true; break; }
          }
          if (clipped) continue;
          const range = document.createRange();
          range.selectNodeContents(n);
          const r = range.getBoundingClientRect();
          if (r.width > 0 && r.right > card.getBoundingClientRect().right + 1) {
            out.push(`"${n.textContent.slice(0, 40)}" in ${n.parentElement.tagName.toLowerCase()}.${n.parentElement.className}`);
          }
        }
        return out;
      }, tab);
      assert.deepEqual(spills, [], `text runs out of its card on the ${tab} screen`);
      await page.screenshot({ path: path.join(shots, `hostile-${tab}.png`) });
    });
  }

  await step('the invoice document shows the texts as text', async () => {
    await page.goto(`${server.url}/api/invoices/html?id=${encodeURIComponent(estimateId)}`);
    await page.waitForLoadState('load');
    assert.equal(await ranScript(), 0, 'a hostile text ran as script in the document');
    const body = await page.textContent('body');
    assert.ok(body.includes('<script>'), 'the script tag text is shown as text');
    const wide = await page.evaluate(() => ({ page: document.documentElement.scrollWidth, window: window.innerWidth }));
    assert.ok(wide.page <= wide.window + 1, `the document is ${wide.page} px wide in a ${wide.window} px window`);
    await page.screenshot({ path: path.join(shots, 'hostile-document.png'), fullPage: false });
  });

  await step('every export opens', async () => {
    for (const sheet of ['invoices', 'inventory', 'books']) {
      const res = await fetch(`${server.url}/api/export/${sheet}.xlsx`);
      assert.equal(res.status, 200, sheet);
      const parts = unzip(Buffer.from(await res.arrayBuffer()));
      assert.ok(parts.has('[Content_Types].xml'), `${sheet}: no content types`);
      for (const [name, bytes] of parts) {
        if (!name.endsWith('.xml') && !name.endsWith('.rels')) continue;
        const bad = await page.evaluate((xml) => {
          const doc = new DOMParser().parseFromString(xml, 'application/xml');
          const err = doc.getElementsByTagName('parsererror')[0];
          return err ? err.textContent.slice(0, 200) : '';
        }, bytes.toString('utf8'));
        assert.equal(bad, '', `${sheet}.xlsx ${name} is not well-formed XML`);
        // A formula text stays a text cell.
        assert.ok(!/<f>/.test(bytes.toString('utf8')), `${sheet}.xlsx ${name} holds a formula`);
      }
    }
  });

  await step('nothing ran, no dialog opened, no console error', async () => {
    assert.deepEqual(dialogs, []);
    assert.deepEqual(con.errors, []);
  });
} catch (e) {
  failed = true;
  console.error(e);
  console.error(server.output().slice(-4000));
} finally {
  await browser.close();
  await server.stop();
}
process.exit(failed ? 1 : 0);
