// Runs the native chat benchmark and the same operations with nostr-tools under Node, the two
// alternating run by run (which goes first alternates too), and prints both side by side: each
// run's operations a second and processor time, then per operation ours, the peer's and the
// ratio as median and range, with the load at the start and end.
//   node bench/plim/compare.mjs <path to plim_bench> [seconds per operation] [runs]
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';
import { MEDIAN_NOTE, comparisonText, loadText, selfCpuMs } from '../figures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../tests/node/package.json'));
// require.resolve picks the CommonJS build, whose exports arrive as the default export.
const load = async (name) => {
  const module = await import(pathToFileURL(require.resolve(name)).href);
  return module.default ?? module;
};
const { finalizeEvent, verifyEvent } = await load('nostr-tools/pure');
const nip44 = await load('nostr-tools/nip44');

const [benchPath, secondsText = '1', runsText = '4'] = process.argv.slice(2);
if (!benchPath) {
  console.error('usage: node compare.mjs <path to plim_bench> [seconds] [runs]');
  process.exit(2);
}
const seconds = Number(secondsText);
const runs = Number(runsText);

function perSecond(op) {
  for (let i = 0; i < 50; i++) op();
  let n = 0;
  const start = performance.now();
  const until = start + seconds * 1000;
  let now;
  do {
    for (let i = 0; i < 16; i++) op();
    n += 16;
    now = performance.now();
  } while (now < until);
  return n / ((now - start) / 1000);
}

const secret = new Uint8Array(Buffer.from('b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfef', 'hex'));
const template = { kind: 1, content: 'hello from the benchmark', tags: [['e', 'a'.repeat(64)], ['p', 'b'.repeat(64)]], created_at: 1700000000 };
const signed = finalizeEvent({ ...template }, secret);
const { getPublicKey } = await load('nostr-tools/pure');
const conversationKey = nip44.v2.utils.getConversationKey(secret, getPublicKey(secret));

function nodeRun() {
  const cpuBefore = selfCpuMs();
  const node = {};
  node.sign = perSecond(() => finalizeEvent({ ...template }, secret));
  // A new object each time: nostr-tools remembers on the event object that it was verified.
  const { id, pubkey, created_at, kind, tags, content, sig } = signed;
  node.verify = perSecond(() => verifyEvent({ id, pubkey, created_at, kind, tags, content, sig }));
  for (const [name, size] of [['1k', 1024], ['64k', 65535]]) {
    const plaintext = 'm'.repeat(size);
    const payload = nip44.v2.encrypt(plaintext, conversationKey);
    node[`encrypt_${name}`] = perSecond(() => nip44.v2.encrypt(plaintext, conversationKey));
    node[`decrypt_${name}`] = perSecond(() => nip44.v2.decrypt(payload, conversationKey));
  }
  node.cpu_ms = selfCpuMs() - cpuBefore;
  return node;
}

function nativeRun() {
  const got = JSON.parse(execFileSync(benchPath, [String(seconds)], { encoding: 'utf8' }));
  if (!(got.cpu_ms > 0)) throw new Error(`${benchPath} reported no processor time`);
  return got;
}

console.log(`native (ours) against nostr-tools under Node (peer): ${runs} alternating runs of ${seconds} s an operation (${MEDIAN_NOTE})`);
console.log(`start: ${loadText()}`);
const all = { native: [], node: [] };
for (let r = 0; r < runs; r++) {
  const order = r % 2 === 0 ? ['native', 'node'] : ['node', 'native'];
  for (const side of order) all[side].push(side === 'native' ? nativeRun() : nodeRun());
  const n = all.native.at(-1), p = all.node.at(-1);
  console.log(`run ${r + 1} (${order.join(' first, ')}): ` +
    Object.keys(n).filter((op) => op !== 'cpu_ms').map((op) => `${op} ${(n[op] / p[op]).toFixed(1)}x`).join(', ') +
    `; processor ${n.cpu_ms.toFixed(0)} / ${p.cpu_ms.toFixed(0)} ms`);
}
const ops = Object.keys(all.native[0]).filter((op) => op !== 'cpu_ms');
for (const op of ops) {
  if (!all.node.every((x) => x[op] > 0)) throw new Error(`nostr-tools has no figure for ${op}`);
  console.log(comparisonText(`${op} (operations a second)`, all.native.map((x) => x[op]), all.node.map((x) => x[op]), 'ops/s', 0, 'higher'));
}
console.log(comparisonText('processor time of the whole run', all.native.map((x) => x.cpu_ms), all.node.map((x) => x.cpu_ms), 'ms', 0));
console.log(`end: ${loadText()}`);
