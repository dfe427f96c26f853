// Runs the native chat benchmark and the same operations with nostr-tools under Node, and
// prints both side by side.
//   node bench/plim/compare.mjs <path to plim_bench> [seconds per operation]
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../tests/node/package.json'));
// require.resolve picks the CommonJS build, whose exports arrive as the default export.
const load = async (name) => {
  const module = await import(pathToFileURL(require.resolve(name)).href);
  return module.default ?? module;
};
const { finalizeEvent, verifyEvent } = await load('nostr-tools/pure');
const nip44 = await load('nostr-tools/nip44');

const [benchPath, secondsText = '1'] = process.argv.slice(2);
if (!benchPath) {
  console.error('usage: node compare.mjs <path to plim_bench> [seconds]');
  process.exit(2);
}
const seconds = Number(secondsText);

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

const native = JSON.parse(execFileSync(benchPath, [String(seconds)], { encoding: 'utf8' }));
const rows = Object.keys(native).map((op) => ({
  operation: op,
  'native ops/s': Math.round(native[op]),
  'nostr-tools ops/s': Math.round(node[op]),
  'native / nostr-tools': (native[op] / node[op]).toFixed(1) + 'x',
}));
console.table(rows);
