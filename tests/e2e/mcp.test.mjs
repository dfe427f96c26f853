// An AI tool's call through the real program end to end: the official MCP SDK client starts
// "merovant-vistrel mcp", the relay forwards the call over the local connector to the running
// desktop instance, the host emits "mcp://call" to the page, and the page answers with
// mcp_result.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, test } from "node:test";

import { startKeyring } from "./keyring.mjs";
import { startApp } from "./webdriver.mjs";

const sdk = new URL("../node/node_modules/@modelcontextprotocol/sdk/dist/esm/", import.meta.url);
const { Client } = await import(new URL("client/index.js", sdk));
const { StdioClientTransport } = await import(new URL("client/stdio.js", sdk));

const PIXEL = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

let app;
let client;
let keyring;
before(async () => {
  // The web interface answers calls itself once the sign-in has settled. Signed in (a session in
  // the keyring) with a platform it cannot reach, it keeps waiting for the account, so every call
  // here is answered by the test page below, long before the interface would.
  keyring = await startKeyring();
  const record = JSON.stringify({ accessToken: "a.b.c", refreshToken: "r", expiresAt: Date.now() + 3_600_000 });
  execFileSync("secret-tool", ["store", "--label=session", "service", "com.merovant.vistrel", "username", "cognito.session"],
    { input: record });
  app = await startApp();
  // A test page: it records each call and answers it, with an image for a screenshot.
  await app.executeAsync(
    `const [pixel, done] = arguments;
     window.__mcpCalls = [];
     window.__VISTREL__.listen("mcp://call", (e) => {
       const call = e.payload;
       // As text: the member order is part of what is checked.
       window.__mcpCalls.push(JSON.stringify(call));
       const shot = call.tool === "computer_screenshot";
       window.__VISTREL__.invoke("mcp_result", {
         id: call.id,
         text: "page answered " + call.tool + " " + JSON.stringify(call.arguments),
         isError: false,
         imagePng: shot ? pixel : null,
       });
     }).then(() => window.__VISTREL__.invoke("mcp_ready")).then(() => done(true), (e) => done(String(e)));`,
    [PIXEL],
  );
  client = new Client({ name: "e2e-client", version: "1.0" });
  await client.connect(new StdioClientTransport({ command: process.env.VISTREL_BINARY, args: ["mcp"], env: process.env, stderr: "inherit" }));
});
after(async () => {
  await client?.close();
  await app?.stop();
  keyring?.stop();
});

test("a tool call is answered by the page with text and image", async () => {
  const result = await client.callTool({ name: "computer_screenshot", arguments: { screen: 1 } });
  assert.equal(result.isError, false);
  assert.deepEqual(result.content, [
    { type: "text", text: 'page answered computer_screenshot {"screen":1}' },
    { type: "image", data: PIXEL, mimeType: "image/png" },
  ]);
  const calls = (await app.execute("return window.__mcpCalls;")).map((text) => JSON.parse(text));
  assert.equal(calls.length, 1);
  assert.deepEqual(Object.keys(calls[0]), ["id", "client", "program", "tool", "arguments"]);
  assert.deepEqual(calls[0].client, { name: "e2e-client", version: "1.0" });
  assert.equal(calls[0].program, process.execPath);
  assert.equal(calls[0].tool, "computer_screenshot");
  assert.equal(typeof calls[0].id, "number");
});

test("the page's text comes back without an image for a plain tool", async () => {
  const result = await client.callTool({ name: "search", arguments: { query: "x" } });
  assert.deepEqual(result, { content: [{ type: "text", text: 'page answered search {"query":"x"}' }], isError: false });
});

test("mcp_executable names the running program", async () => {
  assert.equal(await app.invoke("mcp_executable"), process.env.VISTREL_BINARY);
});
