// Measures the front end against a private server (see tests/e2e/lib.mjs):
//   first draw   navigation start → the page has drawn /api/state (body[data-ready]), median of runs
//   nest redraw  drawNest of the current 20-piece nest, median of runs (drawing only)
//   reselect     un-tick one piece → POST /api/kit → nest redrawn with the new piece count
import { startServer, launchBrowser } from '../../tests/e2e/lib.mjs';

const [binary, sourceRoot] = process.argv.slice(2);
const RUNS_LOAD = 15;
const RUNS_DRAW = 60;
const RUNS_RESELECT = 15;

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${q(0.5).toFixed(1)} ms  p90 ${q(0.9).toFixed(1)} ms  min ${s[0].toFixed(1)} ms  (n=${s.length})`;
}

const server = await startServer({ binary, sourceRoot });
const browser = await launchBrowser(sourceRoot);
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  const loads = [];
  for (let i = 0; i < RUNS_LOAD; i += 1) {
    await page.goto(`${server.url}/?run=${i}#cut`);
    await page.waitForSelector('body[data-ready="1"]', { timeout: 60000 });
    loads.push(await page.evaluate(() => window.__vellumarkReadyAt));
  }
  const kit = server.fixtures.many;
  const names = kit.pieces.map((p) => p.name);
  await page.locator(`[data-kit-id="${kit.id}"]`).click();
  await page.waitForSelector('[data-testid="piece-list"] .piece-row', { timeout: 60000 });
  await page.click('[data-testid="select-all"]');
  await page.waitForFunction(() => Number(document.querySelector('[data-testid="nest-vehicle"] svg')?.dataset.pieces) === 20, null, { timeout: 60000 });
  const draws = await page.evaluate(async (runs) => {
    const { drawNest } = await import('/static/js/nest_view.js');
    const { shop } = await import('/static/js/store.js');
    const box = document.querySelector('[data-testid="nest-vehicle"]');
    const out = [];
    for (let i = 0; i < runs; i += 1) {
      const t = performance.now();
      drawNest(box, shop.state);
      box.getBoundingClientRect(); // include layout
      out.push(performance.now() - t);
    }
    return out;
  }, RUNS_DRAW);
  const reselect = [];
  for (let i = 0; i < RUNS_RESELECT; i += 1) {
    const name = names[i % names.length];
    for (const want of [19, 20]) {
      const t = await page.evaluate(() => performance.now());
      const box = page.locator(`[data-piece="${name}"]`);
      if (want === 19) await box.uncheck(); else await box.check();
      await page.waitForFunction((n) => Number(document.querySelector('[data-testid="nest-vehicle"] svg')?.dataset.pieces) === n, want, { timeout: 60000 });
      if (want === 19) reselect.push((await page.evaluate(() => performance.now())) - t);
    }
  }
  console.log(`first full draw (navigation → /api/state drawn): ${stats(loads)}`);
  console.log(`20-piece nest redraw (SVG only):                 ${stats(draws)}`);
  console.log(`20-piece reselect (tick → /api/kit → redrawn):   ${stats(reselect)}`);
} finally {
  await browser.close();
  await server.stop();
}
