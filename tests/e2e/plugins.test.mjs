// The page's plugins in the real program: HTTP requests against a loopback server (admitted by
// the test build's extra scope), websockets against a loopback echo server, the app, os and
// window facts, the link opener (a recording stand-in for xdg-open) and the permission check.
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { hostname } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { channelMessages, invokeWithChannel, startEchoServer } from "./page_channels.mjs";
import { recordOpener, reload } from "./page_ui.mjs";
import { startApp } from "./webdriver.mjs";

let app;
let http;
let echo;
let opened;
const requests = [];
let slowClosed;

// A body longer than one read, so the page gets it in several chunks.
const bigBody = Buffer.alloc(3 * 1024 * 1024, "0123456789abcdef");

function route(req, body, res) {
  const { pathname } = new URL(req.url, "http://x");
  if (pathname === "/hello") {
    res.writeHead(200, { "content-type": "text/plain", "x-e2e": "yes" });
    return res.end("hello from the loopback");
  }
  if (pathname === "/echo") {
    res.writeHead(201, { "content-type": "application/octet-stream" });
    return res.end(body);
  }
  if (pathname === "/big") {
    res.writeHead(200, { "content-type": "application/octet-stream" });
    return res.end(bigBody);
  }
  if (pathname === "/login") {
    res.writeHead(204, { "set-cookie": "sid=e2e-session; Path=/; HttpOnly" });
    return res.end();
  }
  if (pathname === "/slow") {
    // Half a body, then nothing until the client goes away.
    res.writeHead(200, { "content-type": "text/plain" });
    res.write("first part");
    slowClosed = new Promise((resolve) => res.on("close", resolve));
    return;
  }
  if (pathname === "/hop") {
    res.writeHead(302, { location: "/hello" });
    return res.end();
  }
  if (pathname === "/away") {
    res.writeHead(302, { location: `http://localhost:${http.address().port}/hello` });
    return res.end();
  }
  res.writeHead(404, { "content-type": "text/plain" });
  res.end("missing");
}

before(async () => {
  http = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      route(req, body, res);
    });
  });
  await new Promise((resolve) => http.listen(0, "127.0.0.1", resolve));
  echo = await startEchoServer();

  // The opener runs the first xdg-open on PATH with the URL as its one argument.
  opened = recordOpener("plugins");
  process.env.VISTREL_TEST_HTTP_SCOPE = "http://127.0.0.1:*/* http://127.0.0.1:*";
  app = await startApp();
});

after(async () => {
  await app?.stop();
  http?.close();
  await echo?.stop();
  if (opened) rmSync(opened.room, { recursive: true, force: true });
});

const base = () => `http://127.0.0.1:${http.address().port}`;

// fetch, fetch_send, then fetch_read_body until the end marker: the head and the whole body.
// With `raw`, the body goes as the call's raw bytes and the configuration in its header.
async function fetchAll(clientConfig, raw) {
  const rid = raw ? await invokeRaw("plugin:http|fetch", raw, { "x-client-config": JSON.stringify(clientConfig) })
    : await app.invoke("plugin:http|fetch", { clientConfig });
  assert.equal(typeof rid, "number");
  const head = await app.invoke("plugin:http|fetch_send", { rid });
  const chunks = [];
  for (;;) {
    const chunk = await app.invoke("plugin:http|fetch_read_body", { rid: head.rid });
    assert.ok(Array.isArray(chunk) && chunk.length >= 1);
    const last = chunk.at(-1);
    if (last === 1) {
      assert.equal(chunk.length, 1);
      break;
    }
    assert.equal(last, 0);
    chunks.push(Buffer.from(chunk.slice(0, -1)));
  }
  return { head, body: Buffer.concat(chunks), reads: chunks.length };
}

test("an HTTP request inside the scope answers its head and body", async () => {
  const { head, body } = await fetchAll({ method: "GET", url: `${base()}/hello`, headers: [["X-Page", "p1"]] });
  assert.equal(head.status, 200);
  assert.equal(head.statusText, "OK");
  assert.equal(head.url, `${base()}/hello`);
  assert.ok(head.headers.some(([k, v]) => k.toLowerCase() === "x-e2e" && v === "yes"));
  assert.equal(body.toString(), "hello from the loopback");
  const seen = requests.find((r) => r.url === "/hello");
  assert.equal(seen.headers["x-page"], "p1");
});

test("a request body is sent byte for byte and the status text follows the code", async () => {
  const bytes = [0, 1, 2, 200, 255, 10, 13];
  const { head, body } = await fetchAll({ method: "post", url: `${base()}/echo`, data: bytes });
  assert.equal(head.status, 201);
  assert.equal(head.statusText, "Created");
  assert.deepEqual([...body], bytes);
  assert.equal(requests.findLast((r) => r.url === "/echo").method, "POST");
});

// The page's bridge call with raw bytes (made from a list of numbers inside the page) and headers.
async function invokeRaw(command, bytes, headers) {
  const out = await app.executeAsync(
    `const [command, list, headers, done] = arguments;
     window.__VISTREL__.invoke(command, new Uint8Array(list), { headers }).then(
       (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    [command, [...bytes], headers],
  );
  if (!out.ok) throw new Error(`${command} rejected: ${JSON.stringify(out.error)}`);
  return out.value;
}

test("a request body sent as raw bytes arrives byte for byte", async () => {
  const bytes = Buffer.alloc(200_000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31) & 0xff;
  const { head, body } = await fetchAll({ method: "PUT", url: `${base()}/echo`, headers: [["X-Page", "raw"]] }, bytes);
  assert.equal(head.status, 201);
  assert.ok(body.equals(bytes));
  const seen = requests.findLast((r) => r.url === "/echo");
  assert.equal(seen.method, "PUT");
  assert.equal(seen.headers["x-page"], "raw");
});

test("a large body arrives whole over several reads", async () => {
  const { body, reads } = await fetchAll({ method: "GET", url: `${base()}/big` });
  assert.equal(body.length, bigBody.length);
  assert.ok(body.equals(bigBody));
  assert.ok(reads > 1, `read in ${reads} chunk(s)`);
});

test("a redirect inside the scope is followed and reports the final address", async () => {
  const { head, body } = await fetchAll({ method: "GET", url: `${base()}/hop` });
  assert.equal(head.status, 200);
  assert.equal(head.url, `${base()}/hello`);
  assert.equal(body.toString(), "hello from the loopback");
});

test("addresses outside the scope are refused, also as a redirect target", async () => {
  const port = http.address().port;
  for (const url of [`http://localhost:${port}/hello`, `https://127.0.0.2/x`, "file:///etc/passwd"]) {
    await assert.rejects(app.invoke("plugin:http|fetch", { clientConfig: { method: "GET", url } }),
      (e) => e.rejection === `url not allowed on the configured scope: ${url}`, url);
  }
  const before = requests.length;
  const rid = await app.invoke("plugin:http|fetch", { clientConfig: { method: "GET", url: `${base()}/away` } });
  await assert.rejects(app.invoke("plugin:http|fetch_send", { rid }),
    (e) => e.rejection === `url not allowed on the configured scope: http://localhost:${port}/hello`);
  // Only the redirecting hop reached the server.
  assert.deepEqual(requests.slice(before).map((r) => r.url), ["/away"]);
});

test("cookies set by a response go with later requests and are kept in a private file", async () => {
  const { head } = await fetchAll({ method: "GET", url: `${base()}/login` });
  assert.equal(head.status, 204);
  assert.equal(head.statusText, "No Content");
  await fetchAll({ method: "GET", url: `${base()}/hello?after-login` });
  assert.equal(requests.findLast((r) => r.url === "/hello?after-login").headers.cookie, "sid=e2e-session");
  const jar = path.join(process.env.XDG_CACHE_HOME, "com.merovant.vistrel", ".cookies");
  assert.equal(statSync(jar).mode & 0o777, 0o600);
  assert.match(readFileSync(jar, "utf8"), /\tsid\te2e-session$/m);
});

test("a cancelled request or body ends the transfer and its id", async () => {
  const rid = await app.invoke("plugin:http|fetch", { clientConfig: { method: "GET", url: `${base()}/hello` } });
  assert.equal(await app.invoke("plugin:http|fetch_cancel", { rid }), null);
  await assert.rejects(app.invoke("plugin:http|fetch_send", { rid }), (e) => e.rejection === `invalid request id ${rid}`);

  const slow = await app.invoke("plugin:http|fetch", { clientConfig: { method: "GET", url: `${base()}/slow` } });
  const head = await app.invoke("plugin:http|fetch_send", { rid: slow });
  assert.equal(head.status, 200);
  const first = await app.invoke("plugin:http|fetch_read_body", { rid: head.rid });
  assert.equal(Buffer.from(first.slice(0, -1)).toString(), "first part");
  // A read that waits for more is answered when the body is cancelled. Of two reads at once
  // one waits and the other is turned away at once (whichever arrives second).
  const settle = (p) => p.then((v) => ({ v }), (e) => ({ e: e.rejection }));
  const reads = [0, 1].map(() => settle(app.invoke("plugin:http|fetch_read_body", { rid: head.rid })));
  const turnedAway = await Promise.race(reads.map((p, i) => p.then((r) => ({ i, r }))));
  assert.deepEqual(turnedAway.r, { e: "a body read is already pending" });
  assert.equal(await app.invoke("plugin:http|fetch_cancel_body", { rid: head.rid }), null);
  assert.deepEqual(await reads[1 - turnedAway.i], { e: "Request cancelled" });
  await slowClosed;  // the server saw the connection go
  await assert.rejects(app.invoke("plugin:http|fetch_read_body", { rid: head.rid }),
    (e) => e.rejection === `invalid response id ${head.rid}`);
});

test("a websocket echoes text and binary messages through the channel and reports the close", async () => {
  const id = await invokeWithChannel(app, "plugin:websocket|connect",
    { url: `${echo.url}/room`, config: { headers: [["X-Page", "ws1"], ["Sec-WebSocket-Protocol", "e2e.v1, other"]] } },
    "onMessage", "ws");
  assert.equal(typeof id, "number");
  const handshake = echo.handshakes.at(-1);
  assert.equal(handshake.url, "/room");
  assert.equal(handshake.headers["x-page"], "ws1");
  assert.equal(handshake.headers["sec-websocket-protocol"], "e2e.v1, other");

  assert.equal(await app.invoke("plugin:websocket|send", { id, message: { type: "Text", data: "hi \u00e9 \u{1F30D}" } }), null);
  assert.equal(await app.invoke("plugin:websocket|send", { id, message: { type: "Binary", data: [0, 7, 255] } }), null);
  const messages = await app.until(async () => {
    const got = await channelMessages(app, "ws");
    return got.length >= 2 && got;
  });
  assert.deepEqual(messages.slice(0, 2), [
    { type: "Text", data: "hi \u00e9 \u{1F30D}" },
    { type: "Binary", data: [0, 7, 255] },
  ]);
  assert.deepEqual(echo.received.slice(-2), ["hi \u00e9 \u{1F30D}", [0, 7, 255]]);

  await assert.rejects(app.invoke("plugin:websocket|send", { id, message: { type: "Nope" } }),
    (e) => e.rejection === "unknown websocket message type `Nope`");
  echo.closeAll(4001);
  const closed = await app.until(async () => (await channelMessages(app, "ws")).find((m) => m.type === "Close"));
  assert.equal(closed.data.code, 4001);
  await app.until(async () => {
    try {
      await app.invoke("plugin:websocket|send", { id, message: { type: "Text", data: "late" } });
      return false;
    } catch (e) {
      return e.rejection === "the connection is closed";
    }
  });
});

test("a websocket that cannot connect rejects", async () => {
  const { port } = http.address();  // an HTTP server that refuses the upgrade
  await assert.rejects(invokeWithChannel(app, "plugin:websocket|connect", { url: `ws://127.0.0.1:${port}/` }, "onMessage", "ws2"),
    (e) => typeof e.rejection === "string" && e.rejection.length > 0);
  await assert.rejects(app.invoke("plugin:websocket|send", { id: 9999, message: { type: "Text", data: "x" } }),
    (e) => e.rejection === "connection not found");
});

test("the app and os plugins answer the program's facts", async () => {
  for (const [command, expected] of [
    ["plugin:app|name", "Merovant Vistrel"],
    ["plugin:app|version", "0.1.69"],
    ["plugin:app|identifier", "com.merovant.vistrel"],
    ["plugin:os|hostname", hostname()],
    ["plugin:os|platform", "linux"],
  ]) {
    assert.equal(await app.invoke(command), expected, command);
  }
});

test("the window takes a theme that the page's colour scheme follows", async () => {
  // The page's own appearance setting ("system" here) answers a change of the scheme by asking
  // for the system's theme again, so what is checked is the change each call makes.
  await app.execute(`window.__e2eScheme = [];
    matchMedia("(prefers-color-scheme: dark)").addEventListener("change", (e) => window.__e2eScheme.push(e.matches));`);
  const changes = () => app.execute("return window.__e2eScheme;");
  const dark = () => app.execute("return matchMedia('(prefers-color-scheme: dark)').matches;");
  assert.equal(await app.invoke("plugin:window|is_visible"), true);
  await app.until(async () => (await dark()) === false);
  for (let round = 0; round < 2; round++) {
    const before = (await changes()).length;
    assert.equal(await app.invoke("plugin:window|set_theme", { value: "dark" }), null);
    await app.until(async () => (await changes()).slice(before).includes(true));
    assert.equal(await app.invoke("plugin:window|set_theme", { value: "light" }), null);
    await app.until(async () => (await changes()).at(-1) === false && (await dark()) === false);
  }
  await assert.rejects(app.invoke("plugin:window|set_theme", { value: "blue" }), (e) => e.rejection === "unknown theme `blue`");
  assert.equal(await app.invoke("plugin:window|set_theme", {}), null);
  await app.until(async () => (await dark()) === false);
  await assert.rejects(app.invoke("plugin:window|is_visible", { label: "nowhere" }), (e) => e.rejection === "window not found");
});

test("the window's theme getter reports the theme that was set", async () => {
  // With its appearance stored as "dark" the page sets the dark theme itself and keeps it.
  // (Each reload is waited for: a call made while the old page unloads is dropped with it.)
  await app.execute("localStorage.setItem('desktop.appearance', 'dark');");
  await reload(app);
  try {
    await app.until(async () => (await app.invoke("plugin:window|theme")) === "dark");
  } finally {
    await app.execute("localStorage.setItem('desktop.appearance', 'system');");
    await reload(app);
    await app.invoke("plugin:window|set_theme", {});
  }
  await app.until(async () => (await app.invoke("plugin:window|theme")) === "light");
});

test("the appearance the person chose is kept for the window's next start", async () => {
  const kept = path.join(process.env.XDG_CONFIG_HOME, "com.merovant.vistrel", ".window-theme");
  const read = () => (existsSync(kept) ? readFileSync(kept, "utf8") : "");
  for (const appearance of ["dark", "light", "system"]) {
    await app.execute(`localStorage.setItem('desktop.appearance', '${appearance}');`);
    await reload(app);
    await app.until(async () => read() === `${appearance}\n`);
  }
});

test("links open with the desktop's opener as one argument; other schemes are refused", async () => {
  const link = "https://merovant.example/path?a=1&b='2' ; touch /tmp/nope";
  assert.equal(await app.invoke("plugin:opener|open_url", { url: link }), null);
  assert.equal(await app.invoke("plugin:opener|open_url", { url: "mailto:help@merovant.example" }), null);
  assert.deepEqual(opened.calls(), [[link], ["mailto:help@merovant.example"]]);
  for (const url of ["file:///etc/passwd", "javascript:alert(1)"]) {
    await assert.rejects(app.invoke("plugin:opener|open_url", { url }), (e) => e.rejection === `Not allowed to open url ${url}`);
  }
  assert.equal(opened.calls().length, 2);
});

test("commands that are not granted are refused by the permission check", async () => {
  for (const command of ["plugin:process|exit", "plugin:shell|execute", "plugin:window|close"]) {
    await assert.rejects(app.invoke(command, { code: 0 }), (e) => e.rejection === `Command ${command} not allowed by ACL`, command);
  }
  // Still running.
  assert.equal(await app.invoke("plugin:app|name"), "Merovant Vistrel");
});
