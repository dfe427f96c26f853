// Cross-check of the native chat keys with nostr-tools: it verifies our event ids and
// signatures and decrypts our NIP-44 payloads, and we decrypt the payloads it makes, over a
// table of random and edge-case inputs. The native side is driven through the plim_xcheck tool
// (its path in PLIM_XCHECK_TOOL, set by ctest).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { randomBytes } from 'node:crypto';
import { finalizeEvent, getEventHash, getPublicKey, verifyEvent } from 'nostr-tools/pure';
import * as nip44 from 'nostr-tools/nip44';

const tool = process.env.PLIM_XCHECK_TOOL;
// Run through ctest, which builds the tool and names it; a bare `node --test` here skips.
const skip = tool ? false : 'PLIM_XCHECK_TOOL is not set (ctest runs this with the built tool)';
const bytesToHex = (bytes) => Buffer.from(bytes).toString('hex');
const hexToBytes = (hex) => new Uint8Array(Buffer.from(hex, 'hex'));

function startTool() {
  const child = spawn(tool, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()(JSON.parse(line)));
  return {
    ask(request) {
      return new Promise((resolve) => {
        waiting.push(resolve);
        child.stdin.write(JSON.stringify(request) + '\n');
      });
    },
    stop() {
      child.stdin.end();
    },
  };
}

const secrets = [
  bytesToHex(randomBytes(32)),
  bytesToHex(randomBytes(32)),
  '0000000000000000000000000000000000000000000000000000000000000001',
  'fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140',
];

const contents = [
  '',
  'hello',
  'line\nfeed "quoted" back\\slash \u0001 tab\t bell\b ff\f cr\r us\u001f',
  'slash / del \u007f accent caf\u00e9 emoji \u{1F30D} han \u4e16\u754c',
  'x'.repeat(5000),
  bytesToHex(randomBytes(200)),
];

const tagSets = [[], [[]], [['e', 'abc'], ['p', '']], [['t', 'q"\n\\'], ['emoji', '\u{1F600}', 'x']]];

const plaintexts = [
  'a',
  '\u00e9',
  'mixed \u{1F30D} \u4e16\u754c \u0000 nul',
  'y'.repeat(32),
  'y'.repeat(33),
  'z'.repeat(65535),
  '\u00e9'.repeat(32767) + 'a',
  ...Array.from({ length: 6 }, () => bytesToHex(randomBytes(1 + Math.floor(Math.random() * 3000)))),
];

for (const secret of secrets) {
  test(`keys, events and payloads agree with nostr-tools (key ${secret.slice(0, 8)}…)`, { skip }, async () => {
    const native = startTool();
    try {
      const opened = await native.ask({ op: 'open', secret });
      const secretBytes = hexToBytes(secret);
      assert.equal(opened.pubkey, getPublicKey(secretBytes));

      for (const content of contents) {
        for (const tags of tagSets) {
          for (const [kind, created_at] of [[1, 1700000000], [0, 0], [4294967295, null]]) {
            const { event, error } = await native.ask({ op: 'sign', event: { kind, content, tags, created_at } });
            assert.equal(error, undefined);
            assert.equal(event.pubkey, opened.pubkey);
            assert.equal(event.content, content);
            assert.deepEqual(event.tags, tags);
            if (created_at !== null) assert.equal(event.created_at, created_at);
            assert.equal(event.id, getEventHash(event), 'event id');
            assert.ok(verifyEvent({ ...event }), 'signature verifies');
          }
        }
      }

      const conversationKey = nip44.v2.utils.getConversationKey(secretBytes, opened.pubkey);
      for (const plaintext of plaintexts) {
        const mine = await native.ask({ op: 'encrypt', plaintext });
        assert.equal(mine.error, undefined);
        assert.equal(nip44.v2.decrypt(mine.payload, conversationKey), plaintext);

        const theirs = nip44.v2.encrypt(plaintext, conversationKey);
        const back = await native.ask({ op: 'decrypt', payload: theirs });
        assert.equal(back.error, undefined);
        assert.equal(back.plaintext, plaintext);
      }

      // A payload for someone else's key does not open here.
      const stranger = nip44.v2.utils.getConversationKey(randomBytes(32), opened.pubkey);
      const foreign = await native.ask({ op: 'decrypt', payload: nip44.v2.encrypt('not for you', stranger) });
      assert.equal(foreign.error, 'nip44_mac_invalid');
    } finally {
      native.stop();
    }
  });
}

// Events nostr-tools signed, and the same events changed the ways a relay or forger could: the
// native check answers exactly as nostr-tools' verifyEvent does.
test('event checks agree with nostr-tools', { skip }, async () => {
  const native = startTool();
  try {
    const key = randomBytes(32);
    const plain = (e) => JSON.parse(JSON.stringify(e));
    const other = finalizeEvent({ kind: 1, content: 'other', tags: [], created_at: 1 }, key);
    const flip = (hex) => hex.slice(0, -1) + (hex.endsWith('0') ? '1' : '0');
    const changes = [
      ['as signed', (e) => e],
      ['content', (e) => ({ ...e, content: e.content + ' ' })],
      ['tags', (e) => ({ ...e, tags: [...e.tags, ['x']] })],
      ['created_at', (e) => ({ ...e, created_at: e.created_at + 1 })],
      ['id', (e) => ({ ...e, id: flip(e.id) })],
      ['id of another event', (e) => ({ ...e, id: other.id })],
      ['sig over another id', (e) => ({ ...e, sig: other.sig })],
      ['sig', (e) => ({ ...e, sig: flip(e.sig) })],
      ['pubkey', (e) => ({ ...e, pubkey: getPublicKey(randomBytes(32)) })],
      ['upper-case sig', (e) => ({ ...e, sig: e.sig.toUpperCase() })],
      ['upper-case id', (e) => ({ ...e, id: e.id.toUpperCase() })],
      ['short sig', (e) => ({ ...e, sig: e.sig.slice(2) })],
      ['non-hex pubkey', (e) => ({ ...e, pubkey: 'z' + e.pubkey.slice(1) })],
    ];
    const events = [];
    const names = [];
    for (const content of contents) {
      for (const tags of tagSets) {
        // A plain copy: nostr-tools marks the objects it signed or checked as verified.
        const signed = plain(finalizeEvent({ kind: 9, content, tags, created_at: 1700000000 }, key));
        for (const [name, change] of changes) {
          events.push(change({ ...signed }));
          names.push(`${name}: ${JSON.stringify(content.slice(0, 20))} ${JSON.stringify(tags)}`);
        }
      }
    }
    const { results, error } = await native.ask({ op: 'verify', events });
    assert.equal(error, undefined);
    const expected = events.map((e) => verifyEvent(plain(e)));
    assert.ok(expected.some((x) => x) && expected.some((x) => !x));
    for (let i = 0; i < events.length; i++) assert.equal(results[i], expected[i], names[i]);
  } finally {
    native.stop();
  }
});
