// Load: CLIENTS clients for SECONDS seconds mixing cuts (to the private scheduler when the run
// has one), saves, reads and exports. Every request must succeed; afterwards a clean stop, a
// new start, the store checks, and each client's acknowledged records all there.
//
//   node load.mjs BINARY SOURCE_ROOT [SECONDS] [CLIENTS] [SEED]
import { baselineFeet, call, checkStores, cupsQueue, filesBelow, freePort, makeShop, randomSource, startProgram, useQueue } from './lib.mjs';
import fs from 'node:fs';
import path from 'node:path';
import { Ledger, makeClient, verifyLedger } from './ops.mjs';

const [binary, sourceRoot, secondsArg, clientsArg, seedArg] = process.argv.slice(2);
if (!binary || !sourceRoot) {
  console.error('usage: load.mjs BINARY SOURCE_ROOT [SECONDS] [CLIENTS] [SEED]');
  process.exit(2);
}
const seconds = Number(secondsArg || 10);
const clients = Number(clientsArg || 16);
const seed = Number(seedArg || Date.now() % 100000);
const rnd = randomSource(seed);
const shop = makeShop(sourceRoot, 'vellumark-load-');
const queue = cupsQueue();
if (queue) useQueue(shop, queue);
const ledger = new Ledger();
const MIX = ['cut', 'cut', 'note', 'note', 'settings', 'customer', 'package', 'project', 'stage', 'tech', 'read', 'read', 'read', 'exportSheet', 'roll'];

let failed = false;
const problems = [];
try {
  const startFeet = await baselineFeet({ binary, shop });
  const program = startProgram({ binary, shop, port: await freePort() });
  await program.ready;
  // Secrets the shop keeps: after the load none may show anywhere but in the credential store.
  const secrets = { smtp_password: `pw-${seed}-Zq7#x`, stripe_secret_key: `sk_test_soak${seed}Yy9` };
  const set = await call(program.url, '/api/settings', secrets);
  if (set.status !== 200 || !set.json || !set.json.ok) problems.push(`secrets not saved: ${set.text}`);
  let requests = 0;
  const timeByKind = new Map();
  const until = Date.now() + seconds * 1000;
  const loops = [];
  for (let c = 0; c < clients; c += 1) {
    const ops = makeClient({ url: program.url, client: c, rnd, ledger, queue, settingsOwner: c === 0 });
    loops.push((async () => {
      while (Date.now() < until) {
        const kind = rnd.pick(MIX);
        const t0 = Date.now();
        await ops[kind]();
        const spent = timeByKind.get(kind) || [0, 0];
        timeByKind.set(kind, [spent[0] + 1, spent[1] + Date.now() - t0]);
        requests += 1;
      }
    })());
  }
  await Promise.all(loops);
  // A refused connection shows as status 0 and is an error under load too.
  const state = await call(program.url, '/api/state');
  if (state.status !== 200) problems.push(`/api/state after the load: ${state.status}`);
  for (const route of ['/api/state', '/api/settings', '/api/invoices', '/api/crm', '/api/rolls', '/api/pricing']) {
    const r = await call(program.url, route);
    for (const [k, v] of Object.entries(secrets)) if ((r.text || '').includes(v)) problems.push(`${route} shows ${k}`);
  }
  const how = await program.stop();
  for (const [k, v] of Object.entries(secrets)) {
    if (program.output().includes(v)) problems.push(`the log shows ${k}`);
    for (const f of filesBelow(shop.dataDir)) {
      if (path.basename(f) === '.credentials.json') continue;
      if (fs.readFileSync(f).includes(v)) problems.push(`${f} holds ${k}`);
    }
  }
  if (how.code !== 0) problems.push(`the program ended with ${JSON.stringify(how)}`);
  problems.push(...ledger.errors);

  const again = startProgram({ binary, shop, port: await freePort() });
  await again.ready;
  const stores = checkStores(shop.dataDir, { startFeet });
  problems.push(...stores.problems, ...verifyLedger(ledger, stores));
  // Each client's count of acknowledged customers is the count stored under its names.
  const customers = stores.read('customers.json') || [];
  for (let c = 0; c < clients; c += 1) {
    const acked = ledger.created.filter((x) => x.kind === 'customer' && x.client === c).length;
    const stored = customers.filter((x) => typeof x.first === 'string' && x.first.startsWith(`c${c}-`)).length;
    if (stored < acked) problems.push(`client ${c}: ${acked} customers acknowledged, ${stored} stored`);
  }
  await again.stop();
  failed = problems.length > 0;
  const per = {};
  for (const x of ledger.created) per[x.kind] = (per[x.kind] || 0) + 1;
  console.log(`load: ${clients} clients for ${seconds} s (seed ${seed}), ${requests} operations ` +
    `(${(requests / seconds).toFixed(0)}/s), ${ledger.created.length} acknowledged creations ${JSON.stringify(per)}, ` +
    `${queue ? 'cuts to the private scheduler' : 'cuts recorded by hand'}: ${failed ? 'FAILED' : '0 errors, nothing lost'}`);
  console.log(`  mean time per operation: ${[...timeByKind].map(([k, [n, ms]]) => `${k} ${(ms / n).toFixed(0)} ms`).join(', ')}`);
  if (failed) console.error(`  ${problems.slice(0, 40).join('\n  ')}\n${program.output().slice(-3000)}`);
} finally {
  if (!failed) shop.remove();
  else console.error(`the data folder is kept for a look: ${shop.dataDir}`);
}
process.exit(failed ? 1 : 0);
