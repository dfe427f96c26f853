// A chat world for in-app tests and benchmarks: a local stand-in for the platform's chat
// endpoints (link resolution and the native open), a relay with its media server at one TLS
// address, the web interface's fake platform with a person signed in, the real program, and
// a second member on nostr-tools.
//
//   const world = await startChatWorld({ seed: (relay, keys) => ... });
//   ... world.app, world.relay, world.media, world.peer ...
//   await world.stop();
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, request } from "node:https";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { answerEmpty, loadFakePlatform, loadWebModule, servePlatform } from "./fake_platform.mjs";
import { startKeyring } from "./keyring.mjs";
import { reload, waitFor } from "./page_ui.mjs";
import { startApp, WAIT_LIMIT_MS } from "./webdriver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const web = path.resolve(here, "../../web");
const webRequire = createRequire(path.join(web, "package.json"));
const load = async (name) => {
  const module = await import(pathToFileURL(webRequire.resolve(name)).href);
  return module.default ?? module;
};
export const { finalizeEvent, generateSecretKey, getPublicKey } = await load("nostr-tools/pure");
const { Relay, useWebSocketImplementation } = await load("nostr-tools/relay");
const ws = await load("ws");
const WebSocket = ws.WebSocket ?? ws;

export const GENERAL = "0b6f3c1e-8c1a-4d3e-9f00-5a7b2c9d1e42";
export const CLIENT_KEY = "merovant_e2e-chat-room";
export const now = () => Math.floor(Date.now() / 1000);

async function listen(server) {
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server.address().port;
}

function certificate(room) {
  const key = path.join(room, "key.pem");
  const cert = path.join(room, "cert.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
    "-keyout", key, "-out", cert], { stdio: "ignore" });
  return { file: cert, key: readFileSync(key), cert: readFileSync(cert) };
}

export async function startChatWorld({ seed = () => {} } = {}) {
  const room = mkdtempSync(path.join(tmpdir(), "app-chats-"));
  const tls = certificate(room);
  const secret = randomBytes(32);
  const keys = {
    member: getPublicKey(new Uint8Array(secret)),
    relay: generateSecretKey(),
    peer: generateSecretKey(),
  };
  const world = { room, keys, cert: tls.cert, stoppers: [] };

  // The platform's chat endpoints as the native open and link resolution reach them.
  const route = (method, url) => {
    const { pathname } = new URL(url, "https://x");
    if (pathname === "/config.json") return { client_key: CLIENT_KEY, app_name: "Harbor" };
    if (pathname === "/api/auth/end-user/branding") return {};
    if (pathname === "/api/auth/end-user/chat") return { enabled: true, entrypoints: { open: "chat.open" }, relay_url: world.relayAddress };
    if (method === "POST" && pathname === "/api/workflows/start") {
      return {
        workflow_id: "wf-open", is_terminal: true, terminal_status: "success",
        state_data: {
          temporary_view_token: secret.toString("hex"), public_key: keys.member, relay_url: world.relayAddress,
          conversation_id: GENERAL, relay_public_key: getPublicKey(keys.relay),
        },
      };
    }
    return null;
  };
  const platformApi = createServer(tls, (req, res) => {
    req.resume();
    req.on("end", () => {
      const answer = route(req.method, req.url);
      res.writeHead(answer ? 200 : 404, { "content-type": "application/json" });
      res.end(JSON.stringify(answer ?? { code: "not_found" }));
    });
  });
  world.platformApiBase = `https://127.0.0.1:${await listen(platformApi)}`;
  world.stoppers.push(() => platformApi.close());

  const { FakeRelay, FakeMediaServer } = await loadWebModule("src/features/chats/test/e2e.ts");
  world.relay = new FakeRelay();
  world.media = new FakeMediaServer();
  const relayHttp = createServer(tls, (req, res) => world.media.serve(req, res));
  const relayPort = await listen(relayHttp);
  world.relayAddress = `wss://127.0.0.1:${relayPort}`;
  world.media.origin = `https://127.0.0.1:${relayPort}`;
  world.relay.attach(relayHttp, world.relayAddress);
  world.stoppers.push(async () => {
    await world.relay.stop();
    relayHttp.close();
  });
  const channel = (id, kind, tags) => finalizeEvent({ kind, content: "", tags: [["d", id], ...tags], created_at: now() - 600 }, keys.relay);
  world.channel = (id, name) => {
    world.relay.store(channel(id, 39000, [["name", name]]));
    world.relay.store(channel(id, 39002, [["p", keys.member], ["p", getPublicKey(keys.peer)]]));
  };
  world.channel(GENERAL, "harbor-crew");
  world.relay.store(finalizeEvent({ kind: 0, content: JSON.stringify({ name: "Pilot Ana" }), tags: [], created_at: now() - 600 }, keys.peer));
  await seed(world);

  const keyring = await startKeyring();
  world.stoppers.push(() => keyring.stop());
  const { FakePlatform, fakeJwt } = await loadFakePlatform();
  execFileSync("secret-tool", ["store", "--label=session", "service", "com.merovant.vistrel", "username", "cognito.session"], {
    input: JSON.stringify({ accessToken: fakeJwt({ sub: "u1", exp: now() + 3600 }), refreshToken: "refresh-e2e", expiresAt: Date.now() + 3_600_000 }),
  });
  const platform = new FakePlatform();
  const done = (state_data) => ({ is_terminal: true, state_data });
  answerEmpty(platform);
  platform.workflow("data.plim.space.list", () => done({ spaces: [] }));
  platform.route("POST /wf/api/auth/end-user/member-token", () => ({ json: { token: "member-token-e2e", expires_in: 900 } }));
  await servePlatform(platform, { also: [world.media.origin] });
  world.stoppers.push(() => platform.stop());

  process.env.VISTREL_TEST_PLATFORM_API_BASE = world.platformApiBase;
  process.env.VISTREL_TEST_PLATFORM_CA_FILE = tls.file;
  process.env.VISTREL_TEST_CA_FILE = tls.file;
  world.app = await startApp();
  world.stoppers.push(() => world.app.stop());
  await world.app.execute("localStorage.setItem('desktop.locale', 'en');");
  await reload(world.app);
  await waitFor(world.app, "//nav[@aria-label='Sections']");

  // A second member, on nostr-tools, over the same TLS relay.
  useWebSocketImplementation(class extends WebSocket {
    constructor(url, protocols) {
      super(url, protocols, { ca: tls.cert });
    }
  });
  const peer = await Relay.connect(world.relayAddress);
  // The client's own 4.4 s for an answer to its AUTH or a publish is short for a busy machine:
  // one generous bound, as for every other wait here.
  peer.publishTimeout = WAIT_LIMIT_MS;
  world.stoppers.push(() => peer.close());
  const end = Date.now() + WAIT_LIMIT_MS;
  while (!peer.challenge) {
    if (Date.now() > end) throw new Error("the relay sent the second member no AUTH challenge");
    await new Promise((r) => setTimeout(r, 20));
  }
  await peer.auth(async (template) => finalizeEvent({ ...template, tags: [["relay", world.relayAddress], ["challenge", peer.challenge]] }, keys.peer));
  world.peer = peer;

  // The second member's authorized download from the media server.
  world.getMedia = (url) => {
    const auth = finalizeEvent({
      kind: 24242, content: "Get", created_at: now(),
      tags: [["t", "get"], ["expiration", String(now() + 300)], ["server", new URL(world.relayAddress).host]],
    }, keys.peer);
    return new Promise((resolve, reject) => {
      request(url, { ca: tls.cert, headers: { Authorization: `Nostr ${Buffer.from(JSON.stringify(auth)).toString("base64")}` } }, (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => (res.statusCode === 200 ? resolve(Buffer.concat(chunks)) : reject(new Error(`GET ${res.statusCode}`))));
      }).on("error", reject).end();
    });
  };
  world.stop = async () => {
    for (const stop of world.stoppers.reverse()) await Promise.resolve(stop()).catch(() => {});
    rmSync(room, { recursive: true, force: true });
  };
  return world;
}
