// Slow clients: CONNECTIONS connections trickle their request headers one byte at a time while
// a normal client asks for /api/state every 100 ms; every normal request must answer within
// LIMIT_MS (1 s in `make soak`; the short run of `make test` on a sanitizer build and a busy
// machine only proves that nobody is shut out, with a wide limit).
//
//   node slow_clients.mjs BINARY SOURCE_ROOT [SECONDS] [CONNECTIONS] [LIMIT_MS]
import net from 'node:net';
import { call, freePort, makeShop, sleep, startProgram } from './lib.mjs';

const [binary, sourceRoot, secondsArg, connArg, limitArg] = process.argv.slice(2);
if (!binary || !sourceRoot) {
  console.error('usage: slow_clients.mjs BINARY SOURCE_ROOT [SECONDS] [CONNECTIONS]');
  process.exit(2);
}
const seconds = Number(secondsArg || 10);
const connections = Number(connArg || 200);
const limitMs = Number(limitArg || 1000);
const shop = makeShop(sourceRoot, 'vellumark-slow-');
let failed = false;
let phase = 'start-up';
let program = null;
// A run that stops making progress says where it stood instead of waiting for the test's limit.
const watchdog = setTimeout(() => {
  console.error(`slow clients: no end after ${seconds + 150} s, during ${phase}`);
  if (program) console.error(program.output().slice(-3000));
  process.exit(1);
}, (seconds + 150) * 1000);
try {
  const port = await freePort();
  program = startProgram({ binary, shop, port });
  await program.ready;
  phase = 'the trickle';
  const request = 'GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: trickle\r\nAccept: */*\r\n';
  const sockets = [];
  let reopened = 0;
  const open = () => {
    const s = net.connect(port, '127.0.0.1');
    s.on('error', () => {});
    s.at = 0;
    sockets.push(s);
    return s;
  };
  for (let i = 0; i < connections; i += 1) open();
  // One byte per socket every 200 ms; a socket the server let go is opened again, so the
  // server faces the full count of trickling clients throughout.
  let running = true;
  const trickle = (async () => {
    while (running) {
      for (let i = 0; i < sockets.length; i += 1) {
        let s = sockets[i];
        if (s.destroyed) {
          sockets.splice(i, 1, open());
          reopened += 1;
          s = sockets[i];
        }
        if (s.at < request.length) {
          s.write(request[s.at]);
          s.at += 1;
        }
      }
      await sleep(200);
    }
  })();
  const times = [];
  const until = Date.now() + seconds * 1000;
  while (Date.now() < until) {
    const t = process.hrtime.bigint();
    const r = await call(program.url, '/api/state', undefined, { timeoutMs: 5000 });
    const ms = Number(process.hrtime.bigint() - t) / 1e6;
    times.push(ms);
    if (r.status !== 200) { failed = true; console.error(`/api/state answered ${r.status} ${r.error || ''}`); }
    await sleep(100);
  }
  running = false;
  phase = 'the end of the trickle';
  await trickle;
  for (const s of sockets) s.destroy();
  times.sort((a, b) => a - b);
  const worst = times[times.length - 1];
  const p50 = times[Math.floor(times.length / 2)];
  if (worst > limitMs) failed = true;
  console.log(`slow clients: ${connections} trickling connections for ${seconds} s (${reopened} let go by the server and opened again), ` +
    `${times.length} normal requests, p50 ${p50.toFixed(1)} ms, worst ${worst.toFixed(1)} ms: ${failed ? 'FAILED' : `every answer within ${limitMs} ms`}`);
  phase = 'the stop';
  const how = await program.stop();
  if (how.code !== 0) {
    failed = true;
    console.error(`the program ended with ${JSON.stringify(how)}:\n${program.output().slice(-3000)}`);
  }
} finally {
  clearTimeout(watchdog);
  shop.remove();
}
process.exit(failed ? 1 : 0);
