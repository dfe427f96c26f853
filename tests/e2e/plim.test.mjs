// Chat sessions in the real program: link resolution and chat open against a local HTTPS
// stand-in for the platform (reached through the test build's hooks), then signing and
// self-encryption checked with nostr-tools, and closing.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:https";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { randomBytes } from "node:crypto";
import { after, before, test } from "node:test";

import { startApp } from "./webdriver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../node/package.json"));
const load = async (name) => {
  const module = await import(pathToFileURL(require.resolve(name)).href);
  return module.default ?? module;
};
const { finalizeEvent, getPublicKey, verifyEvent, getEventHash } = await load("nostr-tools/pure");
const nip44 = await load("nostr-tools/nip44");

const secret = randomBytes(32);
const secretHex = secret.toString("hex");
const publicKey = getPublicKey(new Uint8Array(secret));
const requests = [];

function route(method, url) {
  const { pathname } = new URL(url, "https://x");
  if (pathname === "/config.json") return { client_key: "merovant_e2e-chat-1", app_name: "E2E" };
  if (pathname === "/api/auth/end-user/branding") return { display_name: "E2E Brand", logo_url: "https://cdn.example/l.png" };
  if (pathname === "/api/auth/end-user/chat") {
    return { enabled: true, entrypoints: { open: "chat.open", commands: [] }, relay_url: "wss://relay.example" };
  }
  if (method === "POST" && pathname === "/api/workflows/start") return { workflow_id: "wf-e2e", is_terminal: false };
  if (pathname === "/api/workflows/wf-e2e") {
    return {
      workflow_id: "wf-e2e",
      is_terminal: true,
      terminal_status: "success",
      state_data: { temporary_view_token: secretHex, public_key: publicKey, relay_url: "wss://relay.example" },
    };
  }
  return null;
}

// The answer as the page received it, member order included (WebDriver's own transport of a
// returned object does not keep the order, so the page hands back the JSON text).
async function invokeInOrder(command, args) {
  const out = await app.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__VISTREL__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, text: JSON.stringify(value) }), (error) => done({ ok: false, error }));`,
    [command, args],
  );
  if (!out.ok) throw new Error(`${command} rejected: ${JSON.stringify(out.error)}`);
  return JSON.parse(out.text);
}

let app;
let openedSession;
let server;
let room;
before(async () => {
  room = mkdtempSync(path.join(tmpdir(), "plim-e2e-"));
  const key = path.join(room, "key.pem");
  const cert = path.join(room, "cert.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
    "-keyout", key, "-out", cert], { stdio: "ignore" });
  server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      const answer = route(req.method, req.url);
      res.writeHead(answer ? 200 : 404, { "content-type": "application/json" });
      res.end(JSON.stringify(answer ?? { code: "not_found" }));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  process.env.VISTREL_TEST_PLATFORM_API_BASE = `https://127.0.0.1:${server.address().port}`;
  process.env.VISTREL_TEST_PLATFORM_CA_FILE = cert;
  app = await startApp();
});
after(async () => {
  await app?.stop();
  server?.close();
  if (room) rmSync(room, { recursive: true, force: true });
});

test("a chat link resolves to its client key, names and origin", async () => {
  const port = server.address().port;
  const link = await invokeInOrder("plim_resolve_link", { link: ` 127.0.0.1:${port}/chat/room?x=1#top ` });
  assert.deepEqual(Object.keys(link), ["client_key", "app_name", "identity_app_uuid", "chat_url", "logo_url"]);
  assert.deepEqual(link, {
    client_key: "merovant_e2e-chat-1",
    app_name: "E2E Brand",
    identity_app_uuid: null,
    chat_url: `https://127.0.0.1:${port}`,
    logo_url: "https://cdn.example/l.png",
  });
});

test("opening a chat keeps the key native and answers the public key", async () => {
  const opened = await invokeInOrder("plim_open", {
    connection: "app-e2e", clientKey: "merovant_e2e-chat-1", token: "e2e-token", displayName: null,
  });
  assert.deepEqual(Object.keys(opened), ["public_key", "bootstrap", "state_data", "session"]);
  openedSession = opened.session;
  assert.equal(opened.public_key, publicKey);
  // The credential's place goes to the last member.
  assert.deepEqual(Object.keys(opened.state_data), ["relay_url", "public_key"]);
  assert.deepEqual(opened.state_data, { relay_url: "wss://relay.example", public_key: publicKey });
  assert.ok(!JSON.stringify(opened).includes(secretHex));

  const start = requests.find((r) => r.url === "/api/workflows/start");
  assert.equal(start.headers.authorization, "Bearer e2e-token");
  assert.equal(start.headers["user-agent"], "MerovantVistrel/0.1.69 (desktop)");
  assert.equal(start.body, '{"workflow_type":"chat.open","initial_data":{},"triggered_by":"api","wait_ms":20000}');
});

test("signed events verify with nostr-tools, in both argument forms", async () => {
  const fromObject = await invokeInOrder("plim_sign", {
    connection: "app-e2e", event: { kind: 1, content: 'hi "there"\n/\u00e9', tags: [["e", "x"], []], created_at: 1700000000 },
  });
  const fromArray = await invokeInOrder("plim_sign", { connection: "app-e2e", event: [1, "hi", [], null] });
  for (const event of [fromObject, fromArray]) {
    assert.deepEqual(Object.keys(event), ["id", "pubkey", "created_at", "kind", "tags", "content", "sig"]);
    assert.equal(event.pubkey, publicKey);
    assert.equal(event.id, getEventHash(event));
    assert.ok(verifyEvent({ ...event }));
  }
  await assert.rejects(app.invoke("plim_sign", { connection: "app-e2e", event: { kind: -1 } }),
    (e) => typeof e.rejection === "string" && e.rejection.startsWith("invalid args `event` for command `plim_sign`"));
});

test("relay events are checked natively, one answer each, within the call's bounds", async () => {
  const author = new Uint8Array(randomBytes(32));
  const good = finalizeEvent({ kind: 9, content: 'caf\u00e9 "q" \u2028 \u{1F30D}\n', tags: [["h", "c"]], created_at: 1700000000 }, author);
  const plain = JSON.parse(JSON.stringify(good));
  const forged = { ...plain, content: "changed" };
  assert.deepEqual(await app.invoke("plim_verify_events", { events: [plain, forged, "x", { ...plain, sig: plain.sig.toUpperCase() }] }),
    [true, false, false, true]);
  await assert.rejects(app.invoke("plim_verify_events", { events: Array(501).fill(plain) }),
    (e) => e.rejection === "too many events to check at once (at most 500)");
  await assert.rejects(app.invoke("plim_verify_events", { events: {} }), (e) => e.rejection === "events must be a list");
});

test("self-addressed payloads open on either side", async () => {
  const key = nip44.v2.utils.getConversationKey(new Uint8Array(secret), publicKey);
  const payload = await app.invoke("plim_encrypt_self", { connection: "app-e2e", plaintext: "read up to 42 \u{1F30D}" });
  assert.equal(nip44.v2.decrypt(payload, key), "read up to 42 \u{1F30D}");
  const theirs = nip44.v2.encrypt("from the page", key);
  assert.equal(await app.invoke("plim_decrypt_self", { connection: "app-e2e", payload: theirs }), "from the page");
  await assert.rejects(app.invoke("plim_decrypt_self", { connection: "app-e2e", payload: "#x" }),
    (e) => e.rejection === "nip44_version_unsupported");
});

test("a close naming another open leaves the session; its own close ends it", async () => {
  assert.equal(typeof openedSession, "number");
  assert.equal(await app.invoke("plim_close", { connection: "app-e2e", session: openedSession + 1 }), null);
  assert.equal((await app.invoke("plim_sign", { connection: "app-e2e", event: { kind: 1 } })).pubkey, publicKey);
  assert.equal(await app.invoke("plim_close", { connection: "app-e2e", session: openedSession }), null);
  await assert.rejects(app.invoke("plim_sign", { connection: "app-e2e", event: { kind: 1 } }),
    (e) => e.rejection === "chat_not_connected");
});

test("a closed connection signs nothing", async () => {
  await invokeInOrder("plim_open", {
    connection: "app-e2e", clientKey: "merovant_e2e-chat-1", token: "e2e-token", displayName: null,
  });
  assert.equal(await app.invoke("plim_close", { connection: "app-e2e" }), null);
  assert.equal(await app.invoke("plim_close", { connection: "app-e2e" }), null);
  await assert.rejects(app.invoke("plim_sign", { connection: "app-e2e", event: { kind: 1 } }),
    (e) => e.rejection === "chat_not_connected");
});
