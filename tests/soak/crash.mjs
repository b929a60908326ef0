// Crash trials: start the program on one data folder, send a mix of state-changing requests from
// a few clients, kill -9 at a random moment (now and then during start-up), start again, and
// check that every store parses, nothing the program acknowledged is lost, no temporary file is
// left, the estimate index matches the record files and every roll deduction has its record.
//
//   node crash.mjs BINARY SOURCE_ROOT [TRIALS] [SEED]
// With a private CUPS scheduler in the environment (scripts/peers/cups), cuts go to its
// USB_Plotter queue; without one, cuts are recorded by hand.
import { baselineFeet, call, checkStores, cupsQueue, useQueue, freePort, makeShop, randomSource, sleep, startProgram } from './lib.mjs';
import { Ledger, makeClient, verifyLedger } from './ops.mjs';

const [binary, sourceRoot, trialsArg, seedArg] = process.argv.slice(2);
if (!binary || !sourceRoot) {
  console.error('usage: crash.mjs BINARY SOURCE_ROOT [TRIALS] [SEED]');
  process.exit(2);
}
const trials = Number(trialsArg || 20);
const seed = Number(seedArg || Date.now() % 100000);
const rnd = randomSource(seed);
const queue = cupsQueue();
// A shop's folder grows with every trial; a fresh one every ROUND trials keeps a long run's
// trials alike.
const ROUND = Number(process.env.VM_SOAK_ROUND || 100);
let shop = null;
let ledger = null;
let startFeet = {};
const totals = { kills: 0, created: {}, changes: 0 };
const CLIENTS = 4;
const MIX = ['roll', 'cut', 'cut', 'cut', 'note', 'note', 'settings', 'customer', 'package', 'project', 'stage', 'tech',
  'kitImport', 'inspection', 'patternRequest', 'read'];

// Where a trial stands, for the watchdog's message.
let phase = 'start';
let live = [];

async function oneTrial(trial, port) {
  phase = `trial ${trial}: start-up`;
  const program = startProgram({ binary, shop, port });
  live = [program];
  if (rnd.next() < 0.1) {
    // Killed while it starts: it reads the stores, removes stale temporary files, may be
    // writing the estimate index.
    await sleep(rnd.int(0, 300));
    await program.kill9();
    return { killedAt: 'start-up' };
  }
  await program.ready;
  phase = `trial ${trial}: requests`;
  const clients = [];
  for (let c = 0; c < CLIENTS; c += 1) {
    clients.push(makeClient({ url: program.url, client: c, rnd, ledger, queue, settingsOwner: c === 0 }));
  }
  let running = true;
  const loops = clients.map(async (ops) => {
    while (running) await ops[rnd.pick(MIX)]();
  });
  const killAfter = rnd.int(20, 1500);
  await sleep(killAfter);
  phase = `trial ${trial}: kill after ${killAfter} ms`;
  await program.kill9();
  running = false;
  phase = `trial ${trial}: clients ending`;
  await Promise.all(loops);
  return { killedAt: `${killAfter} ms` };
}

async function newShop() {
  shop = makeShop(sourceRoot, 'vellumark-crash-');
  if (queue) useQueue(shop, queue);
  ledger = new Ledger();
  startFeet = await baselineFeet({ binary, shop });
}

// A clean stop must leave no temporary file either; then the round's figures are kept.
async function endRound() {
  const last = startProgram({ binary, shop, port: await freePort() });
  await last.ready;
  const how = await last.stop();
  const stores = checkStores(shop.dataDir, { startFeet });
  const problems = [...stores.problems, ...verifyLedger(ledger, stores)];
  if (how.code !== 0) problems.push(`a clean stop ended with ${JSON.stringify(how)}`);
  for (const c of ledger.created) totals.created[c.kind] = (totals.created[c.kind] || 0) + 1;
  totals.changes += [...ledger.counts.values()].reduce((a, b) => a + b, 0);
  if (problems.length) {
    console.error(`after the clean stop:\n  ${problems.join('\n  ')}`);
    return false;
  }
  shop.remove();
  shop = null;
  return true;
}

let failed = false;
const started = Date.now();
// A trial that makes no progress for two minutes says where it stood and kills the programs
// it runs (a wait on a program that never ended then moves on); a second stall in the same
// place ends the run. `make soak` (VM_SOAK_STRICT=1) counts any stall as a failure.
let lastPhase = '';
let sameSince = Date.now();
let stalls = 0;
let stalledAt = '';
const watchdog = setInterval(() => {
  if (phase !== lastPhase) { lastPhase = phase; sameSince = Date.now(); return; }
  if (Date.now() - sameSince < 120000) return;
  const where = `no progress for 2 minutes during ${phase} (seed ${seed}); programs: ` +
    live.map((p) => `${p.pid} ${JSON.stringify(p.exited())}`).join(', ');
  console.error(`crash trials: ${where}`);
  for (const p of live) console.error(p.output().slice(-2000));
  if (stalledAt === phase) process.exit(1);
  stalledAt = phase;
  stalls += 1;
  sameSince = Date.now();
  for (const p of live) p.kill9();
}, 5000);
watchdog.unref();
try {
  for (let trial = 0; trial < trials && !failed; trial += 1) {
    if (trial % ROUND === 0) {
      if (shop && !(await endRound())) { failed = true; break; }
      await newShop();
    }
    totals.kills += 1;
    const port = await freePort();
    const { killedAt } = await oneTrial(trial, port);
    // Start again and check the stores as the restarted program left them.
    phase = `trial ${trial}: restart`;
    const again = startProgram({ binary, shop, port: await freePort() });
    live = [again];
    try {
      await again.ready;
    } catch (e) {
      console.error(`trial ${trial} (seed ${seed}, killed at ${killedAt}): the program did not start again\n${e.message}`);
      failed = true;
      break;
    }
    phase = `trial ${trial}: checks`;
    const stores = checkStores(shop.dataDir, { startFeet });
    const problems = [...stores.problems, ...verifyLedger(ledger, stores), ...ledger.errors.splice(0)];
    const state = await call(again.url, '/api/state');
    if (state.status !== 200) problems.push(`/api/state after restart: ${state.status}`);
    await again.kill9();
    if (problems.length) {
      console.error(`trial ${trial} (seed ${seed}, killed at ${killedAt}):\n  ${problems.join('\n  ')}`);
      console.error(again.output().slice(-3000));
      failed = true;
    }
  }
  if (!failed && shop && !(await endRound())) failed = true;
  const made = Object.values(totals.created).reduce((a, b) => a + b, 0);
  console.log(`crash trials: ${totals.kills} kills (seed ${seed}), ${made} acknowledged creations ${JSON.stringify(totals.created)}, ` +
    `${totals.changes} acknowledged changes, ` +
    `${queue ? 'cuts to the private scheduler' : 'cuts recorded by hand'}, ${((Date.now() - started) / 1000).toFixed(1)} s: ` +
    `${failed ? 'FAILED' : 'nothing lost'}${stalls ? `; ${stalls} stall(s) of the run itself` : ''}`);
  if (stalls && process.env.VM_SOAK_STRICT === '1') failed = true;
} finally {
  if (shop && !failed) shop.remove();
  else if (shop) console.error(`the data folder is kept for a look: ${shop.dataDir}`);
}
process.exit(failed ? 1 : 0);
