import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { FakePlatform } from "../test/fakePlatform";
import { until } from "../test/harness";
import { flush, asBrowser, installFakeBridge } from "../test/setup";
import { channelIdOf, nativeBridge, readDelivery, setNativeBridgeForTests } from "./bridge";
import {
  Channel,
  errorText,
  invoke,
  invokeDesktop,
  isDesktopApp,
  isLinux,
  isMac,
  listen,
  listenUntilStopped,
  resetDesktopCheckForTests,
  showNotification,
} from "./index";
import { headerSafeName, saveDownload } from "./downloads";
import { bodyChunk, httpFetch } from "./http";
import { connectWebSocket } from "./websocket";
import { EVENT_NAMES, type WsMessage } from "./contract";

let platform: FakePlatform;
beforeAll(async () => {
  platform = await new FakePlatform().start();
});
afterAll(() => platform.stop());
afterEach(() => asBrowser());

describe("contract", () => {
  it("lists each event once", () => {
    expect(new Set(EVENT_NAMES).size).toBe(EVENT_NAMES.length);
  });

  it.each<[string, string, unknown, string | null]>([
    ["a count", "set_attention_count", { count: 3 }, null],
    [
      "a negative count",
      "set_attention_count",
      { count: -1 },
      "invalid args `count` for command `set_attention_count`: invalid value: integer `-1`, expected u32",
    ],
    [
      "a count as text",
      "set_attention_count",
      { count: "3" },
      'invalid args `count` for command `set_attention_count`: invalid type: string "3", expected u32',
    ],
    [
      "a missing body",
      "notify",
      { id: "a", title: "t" },
      "invalid args `body` for command `notify`: command notify missing required key body",
    ],
    ["an optional left out", "mcp_result", { id: 1, text: "x", isError: false }, null],
    [
      "a flag as text",
      "aitools_apply",
      { id: "x", connect: "yes" },
      'invalid args `connect` for command `aitools_apply`: invalid type: string "yes", expected a boolean',
    ],
    [
      "a tray item without its label",
      "set_tray_items",
      { items: [{ id: "a" }], decisions: 0 },
      "invalid args `items` for command `set_tray_items`: missing field `label`",
    ],
    [
      "a list of texts holding a number",
      "loopback_listen",
      { redirectUris: ["a", 2], timeoutSecs: 300 },
      "invalid args `redirectUris` for command `loopback_listen`: invalid type: integer `2`, expected a string",
    ],
  ])("the fake native side reads arguments by kind as the real one: %s", async (_n, cmd, args, refusal) => {
    const bridge = installFakeBridge();
    bridge.command(cmd as "notify", () => null);
    const outcome = await bridge.invoke(cmd, args).then(
      () => null,
      (e) => e,
    );
    expect(outcome).toBe(refusal);
  });
});

describe("invoke and listen", () => {
  it("passes arguments and headers, and rejects with the command's own text", async () => {
    const bridge = installFakeBridge();
    bridge.command("secure_get", ({ key }) => (key === "k" ? "v" : null));
    bridge.command("lima_start", () => {
      throw "Lima isn't installed yet.";
    });
    expect(await invoke("secure_get", { key: "k" })).toBe("v");
    const failure = await invoke("lima_start").catch((e) => e);
    expect(errorText(failure)).toBe("Lima isn't installed yet.");
    expect(errorText(await invoke("show_window").catch((e) => e))).toBe("Command show_window not found");
    const info = { limactl: null, version: null, app_managed: true, lima_home: "/home/ada/.lima", vm: null };
    bridge.command("lima_info", () => info);
    expect(await invokeDesktop("lima_info")).toEqual(info);
    expect(bridge.callsOf("lima_info")).toHaveLength(1);
  });

  it.each([
    [new Error("boom"), "boom"],
    ["plain", "plain"],
    [{ message: "from an object" }, "from an object"],
    [42, "42"],
    [{ code: 1 }, '{"code":1}'],
  ])("turns %j into text", (value, text) => {
    expect(errorText(value)).toBe(text);
  });

  it("delivers events to a listener until it unlistens", async () => {
    const bridge = installFakeBridge();
    const got: string[] = [];
    const unlisten = await listen("navigate", (e) => got.push(e.payload));
    expect(bridge.callsOf("plugin:event|listen")[0].args).toMatchObject({ event: "navigate", target: { kind: "Any" } });
    bridge.emit("navigate", "decisions");
    unlisten();
    await flush();
    expect(bridge.emit("navigate", "new-chat")).toBe(0);
    expect(got).toEqual(["decisions"]);
    expect(bridge.callsOf("plugin:event|unlisten")[0].args).toMatchObject({ event: "navigate" });
  });

  it("sends every string well-formed: a text cut through an emoji still reaches the native side", async () => {
    const bridge = installFakeBridge();
    bridge.command("notify", () => null);
    const cut = "Budget \u{1F4B8}".slice(0, 8); // UTF-16 cut: "Budget " and half of the emoji
    await showNotification("n1", cut, "body");
    expect(bridge.callsOf("notify")[0].args).toEqual({ id: "n1", title: "Budget \uFFFD", body: "body" });
    // What the native side does with the raw text: it refuses the whole call.
    await expect(bridge.invoke("notify", { id: "n1", title: cut, body: "" })).rejects.toMatch(/surrogate/);
  });

  it.each([
    ["stopped before the native side confirmed", true],
    ["stopped after", false],
  ])("a listener %s is removed and never called", async (_n, early) => {
    const bridge = installFakeBridge();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    bridge.plugin("plugin:event|listen", async () => {
      await gate;
      return 7;
    });
    const got: unknown[] = [];
    const stop = listenUntilStopped("navigate", (e) => got.push(e.payload));
    if (early) stop();
    release();
    await flush();
    if (!early) stop();
    await flush();
    expect(bridge.callsOf("plugin:event|unlisten").map((c) => c.args)).toEqual([{ event: "navigate", eventId: 7 }]);
    stop();
    await flush();
    expect(bridge.callsOf("plugin:event|unlisten")).toHaveLength(1);
    expect(got).toEqual([]);
  });

  it("in a browser: not the desktop app, guarded commands fail, nothing is listened to", async () => {
    asBrowser();
    expect(isDesktopApp()).toBe(false);
    await expect(invokeDesktop("lima_info")).rejects.toThrow("Only in the desktop app.");
    await expect(invoke("secure_get", { key: "k" })).rejects.toThrow("Only in the desktop app.");
    await expect(listen("mcp://call", () => {})).rejects.toThrow();
  });
});

describe("outside a page", () => {
  it("there is no bridge and no platform to tell", () => {
    setNativeBridgeForTests(undefined);
    expect(nativeBridge()).toBeNull();
    expect([isMac(), isLinux()]).toEqual([false, false]);
  });
});

describe("callback channels", () => {
  it("hand messages on in index order and end at the end marker", () => {
    const bridge = installFakeBridge();
    const got: unknown[] = [];
    let ended = false;
    const channel = new Channel<string>((m) => got.push(m));
    channel.onend = () => (ended = true);
    for (const d of [
      { index: 2, message: "c" },
      { index: 0, message: "a" },
      { index: 3, end: true },
      { index: 1, message: "b" },
    ]) {
      bridge.channelSend(channel.id, d);
    }
    expect(got).toEqual(["a", "b", "c"]);
    expect(ended).toBe(true);
    bridge.channelSend(channel.id, { index: 4, message: "late" });
    expect(got).toHaveLength(3);
    // Ended for good, even for a delivery that reaches it by another way than the bridge.
    expect(channel.isEnded).toBe(true);
    channel.receive({ index: 4, message: "late" });
    expect(got).toHaveLength(3);
  });

  it("hand each message on once, and pass over what is not a delivery", () => {
    const bridge = installFakeBridge();
    const got: unknown[] = [];
    const channel = new Channel<string>((m) => got.push(m));
    for (const d of [null, "a", { index: "0", message: "x" }, { index: 0 }, { index: 0, message: "a" }, { index: 0, message: "a again" }]) {
      bridge.channelSend(channel.id, d);
    }
    bridge.channelSend(channel.id, { index: 1, message: "b" });
    bridge.channelSend(channel.id, { index: 1, message: "b again" });
    expect(got).toEqual(["a", "b"]);
    expect(channel.isEnded).toBe(false);
  });

  it("end on a bridge that cannot forget callbacks", () => {
    setNativeBridgeForTests({ invoke: async () => null, transformCallback: () => 9 });
    resetDesktopCheckForTests();
    const channel = new Channel<string>();
    let ended = false;
    channel.onend = () => (ended = true);
    channel.receive({ index: 0, end: true });
    expect(ended).toBe(true);
  });

  it("are only in the desktop app", () => {
    asBrowser();
    expect(() => new Channel()).toThrow("Only in the desktop app.");
  });

  it.each<[unknown, number | null]>([
    ["__CHANNEL__:5", 5],
    ["__CHANNEL__:9007199254740991", 9007199254740991],
    ["__CHANNEL__:0", null],
    ["__CHANNEL__:-1", null],
    ["__CHANNEL__:1.5", null],
    ["__CHANNEL__:9007199254740992", null],
    ["__CHANNEL__:", null],
    ["CHANNEL:5", null],
    [5, null],
  ])("a channel argument %j names callback %j", (argument, id) => {
    expect(channelIdOf(argument)).toBe(id);
  });

  it.each<[unknown, unknown]>([
    [
      { index: 3, message: "m" },
      { index: 3, message: "m" },
    ],
    [
      { index: 3, message: undefined },
      { index: 3, message: undefined },
    ],
    [
      { index: 3, end: true },
      { index: 3, end: true },
    ],
    [
      { index: 3, end: "yes", message: "m" },
      { index: 3, message: "m" },
    ],
    [{ index: 3 }, null],
    [{ index: "3", message: "m" }, null],
    [null, null],
    ["m", null],
  ])("a delivery %j reads as %j", (raw, read) => {
    expect(readDelivery(raw)).toEqual(read);
  });
});

describe("saveDownload", () => {
  it("sends the bytes as the body and a header-safe name", async () => {
    const bridge = installFakeBridge();
    bridge.command("save_download", () => "/home/ada/Downloads/x.csv");
    const path = await saveDownload("relatório de março ✓.csv", new Uint8Array([1, 2, 3]));
    expect(path).toBe("/home/ada/Downloads/x.csv");
    const call = bridge.callsOf("save_download")[0];
    expect(call.headers).toEqual({ "x-file-name": "relat_rio de mar_o _.csv" });
    expect([...(call.args as Uint8Array)]).toEqual([1, 2, 3]);
  });

  it.each([
    ["plain-name_1.pdf", "plain-name_1.pdf"],
    ["tab\there", "tab_here"],
    ["emoji 😀", "emoji __"],
    ["tilde~ok", "tilde~ok"],
  ])("cleans %j", (name, clean) => {
    expect(headerSafeName(name)).toBe(clean);
  });
});

describe("HTTP plugin client", () => {
  it.each([
    [[104, 105, 0], false, [104, 105]],
    [[104, 105, 1], true, []],
    [[1], true, []],
    [[0], false, []],
    [[], true, []],
  ])("body chunk %j", (raw, end, bytes) => {
    // The native side may answer a list of numbers or raw bytes: each form reads the same.
    for (const form of [raw, new Uint8Array(raw), new Uint8Array(raw).buffer]) {
      const c = bodyChunk(form);
      expect(c.end).toBe(end);
      expect([...c.bytes]).toEqual(bytes);
    }
  });

  it.each(["GET", "HEAD", "get"])("a %s sends no body, even when one is given", async (method) => {
    const bridge = installFakeBridge();
    bridge.plugin("plugin:http|fetch_send", ({ rid }) => ({ status: 204, statusText: "", url: "https://x/", headers: [], rid }));
    await httpFetch(`${platform.origin}/nothing`, { method, body: "ignored" });
    const call = bridge.callsOf("plugin:http|fetch")[0];
    expect(call.headers).toBeUndefined();
    expect(call.args).toMatchObject({ clientConfig: { method: method.toUpperCase(), data: null } });
  });

  it("an empty body goes in the form without a body", async () => {
    const bridge = installFakeBridge();
    bridge.plugin("plugin:http|fetch_send", ({ rid }) => ({ status: 204, statusText: "", url: "https://x/", headers: [], rid }));
    await httpFetch(`${platform.origin}/nothing`, { method: "POST", body: "" });
    expect(bridge.callsOf("plugin:http|fetch")[0].headers).toBeUndefined();
  });

  it.each<[number, number, boolean]>([
    [101, 101, false],
    [200, 200, true],
    [299, 299, true],
    [404, 404, false],
    [599, 599, false],
    [600, 600, false],
  ])("status %s reads as %s, ok %s, with the native side's address", async (status, read, ok) => {
    const bridge = installFakeBridge();
    bridge.plugin("plugin:http|fetch_send", ({ rid }) => ({
      status,
      statusText: "",
      url: "https://merovant.com/after-redirect",
      headers: [],
      rid,
    }));
    bridge.plugin("plugin:http|fetch_read_body", () => [1]);
    const response = await httpFetch(`${platform.origin}/status`);
    expect([response.status, response.ok, response.url]).toEqual([read, ok, "https://merovant.com/after-redirect"]);
  });

  it("a failure while sending reaches the caller as the native side said it", async () => {
    const bridge = installFakeBridge();
    bridge.plugin("plugin:http|fetch_send", () => {
      throw "Connection refused";
    });
    await expect(httpFetch(`${platform.origin}/refused`)).rejects.toBe("Connection refused");
    const controller = new AbortController();
    await expect(httpFetch(`${platform.origin}/refused`, { signal: controller.signal })).rejects.toBe("Connection refused");
  });

  it("a failure while reading the body fails the read and lets the body go", async () => {
    const bridge = installFakeBridge();
    platform.route("GET /broken", () => ({ text: "unused" }));
    bridge.plugin("plugin:http|fetch_read_body", () => {
      throw "connection reset";
    });
    const response = await httpFetch(`${platform.origin}/broken`);
    await expect(response.text()).rejects.toBe("connection reset");
    expect(bridge.callsOf("plugin:http|fetch_cancel_body").map((c) => c.args)).toEqual([bridge.callsOf("plugin:http|fetch_send")[0].args]);
  });

  it("empty pieces are never handed to the reader", async () => {
    const bridge = installFakeBridge();
    platform.route("GET /gaps", () => ({ text: "unused" }));
    const pieces = [[0], [104, 105, 0], [0], [33, 0], [1]];
    bridge.plugin("plugin:http|fetch_read_body", () => pieces.shift() ?? [1]);
    const reader = (await httpFetch(`${platform.origin}/gaps`)).body!.getReader();
    const sizes: number[] = [];
    for (let r = await reader.read(); !r.done; r = await reader.read()) sizes.push(r.value.length);
    expect(sizes).toEqual([2, 1]);
  });

  it("a body let go by its reader is let go on the native side", async () => {
    const bridge = installFakeBridge();
    platform.route("GET /long", () => ({ text: "x".repeat(200) }));
    const response = await httpFetch(`${platform.origin}/long`);
    await response.body!.cancel();
    expect(bridge.callsOf("plugin:http|fetch_cancel_body").map((c) => c.args)).toEqual([bridge.callsOf("plugin:http|fetch_send")[0].args]);
  });

  // Every step of a request that waits can be where the abort lands: each one fails the request
  // with "Request cancelled" and lets go what the native side holds at that step.
  it("an abort while the body is read from its source: nothing reaches the native side", async () => {
    const bridge = installFakeBridge();
    const controller = new AbortController();
    const pending = httpFetch(`${platform.origin}/x`, { method: "POST", body: new Blob(["abc"]), signal: controller.signal });
    controller.abort();
    await expect(pending).rejects.toThrow("Request cancelled");
    expect(bridge.calls).toEqual([]);
  });

  it("an abort while the request is being made: it is cancelled and never sent", async () => {
    const bridge = installFakeBridge();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    bridge.plugin("plugin:http|fetch", async () => {
      await gate;
      return 41;
    });
    const controller = new AbortController();
    const pending = httpFetch(`${platform.origin}/x`, { signal: controller.signal });
    await until(() => bridge.callsOf("plugin:http|fetch").length === 1);
    controller.abort();
    release();
    await expect(pending).rejects.toThrow("Request cancelled");
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:http|fetch", expect.anything()],
      ["plugin:http|fetch_cancel", { rid: 41 }],
    ]);
  });

  it("an abort while the head arrives: the request fails even though its head came", async () => {
    const bridge = installFakeBridge();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    bridge.plugin("plugin:http|fetch_send", async ({ rid }) => {
      await gate;
      return { status: 204, statusText: "", url: "https://x/", headers: [], rid };
    });
    const controller = new AbortController();
    const pending = httpFetch(`${platform.origin}/x`, { signal: controller.signal });
    await until(() => bridge.callsOf("plugin:http|fetch_send").length === 1);
    controller.abort();
    release();
    await expect(pending).rejects.toThrow("Request cancelled");
    expect(bridge.callsOf("plugin:http|fetch_cancel")).toHaveLength(1);
  });

  it("an abort while a piece of the body is on its way: the read fails and the body is let go", async () => {
    const bridge = installFakeBridge();
    platform.route("GET /slow-body", () => ({ text: "unused" }));
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    bridge.plugin("plugin:http|fetch_read_body", async () => {
      await gate;
      return [104, 0];
    });
    const controller = new AbortController();
    const reader = (await httpFetch(`${platform.origin}/slow-body`, { signal: controller.signal })).body!.getReader();
    const read = reader.read();
    await until(() => bridge.callsOf("plugin:http|fetch_read_body").length === 1);
    controller.abort();
    release();
    await expect(read).rejects.toThrow("Request cancelled");
    expect(bridge.callsOf("plugin:http|fetch_cancel_body").map((c) => c.args)).toEqual([bridge.callsOf("plugin:http|fetch_send")[0].args]);
    expect(bridge.callsOf("plugin:http|fetch_cancel")).toHaveLength(0);
  });

  it("sends the request through the plugin and reads a chunked body to its end", async () => {
    const bridge = installFakeBridge();
    const body = JSON.stringify({ text: "a body longer than one chunk — with ümlauts" });
    platform.route("POST /echo", (req) => ({ status: 201, text: body, headers: { "x-seen": req.body, "content-type": "text/plain" } }));
    const response = await httpFetch(`${platform.origin}/echo`, { method: "POST", body: "ping", headers: { "X-Test": "1" } });
    expect(response.status).toBe(201);
    expect(response.headers.get("x-seen")).toBe("ping");
    expect(await response.text()).toBe(body);
    // The body goes as the call's raw bytes, the configuration in its header.
    const call = bridge.callsOf("plugin:http|fetch")[0];
    expect([...(call.args as Uint8Array)]).toEqual([...Buffer.from("ping")]);
    const config = JSON.parse(call.headers!["x-client-config"]) as { method: string; headers: string[][]; data?: unknown };
    expect(config.method).toBe("POST");
    expect(config.headers).toContainEqual(["x-test", "1"]);
    expect(config.data).toBeUndefined();
    expect(bridge.callsOf("plugin:http|fetch_read_body").length).toBeGreaterThan(3);
  });

  it("reads on past empty pieces that are not the end", async () => {
    const bridge = installFakeBridge();
    platform.route("GET /gaps", () => ({ text: "unused" }));
    const pieces = [[0], [104, 105, 0], [0], [0], [33, 0], [1]];
    bridge.plugin("plugin:http|fetch_read_body", () => pieces.shift() ?? [1]);
    const response = await httpFetch(`${platform.origin}/gaps`);
    expect(await response.text()).toBe("hi!");
  });

  it("keeps the configuration header ASCII and sends a request without a body in the JSON form", async () => {
    const bridge = installFakeBridge();
    platform.route("PUT /upload", (req) => ({ text: `${req.body.length} ${req.query.get("q")}` }));
    const bytes = new Uint8Array(300_000).map((_, i) => 32 + (i % 94));
    const response = await httpFetch(`${platform.origin}/upload?q=naïve`, { method: "PUT", body: bytes });
    expect(await response.text()).toBe("300000 naïve");
    const call = bridge.callsOf("plugin:http|fetch")[0];
    const header = call.headers!["x-client-config"];
    expect(header).toMatch(/^[\x20-\x7e]+$/);
    expect(JSON.parse(header).url).toBe(`${platform.origin}/upload?q=naïve`);

    await httpFetch(`${platform.origin}/upload`, { method: "GET" }).catch(() => null);
    const plain = bridge.callsOf("plugin:http|fetch")[1];
    expect(plain.headers).toBeUndefined();
    expect((plain.args as { clientConfig: { data: unknown } }).clientConfig.data).toBeNull();
  });

  it.each([204, 205, 304, 101, 103])("status %s has no body", async (status) => {
    const bridge = installFakeBridge();
    bridge.plugin("plugin:http|fetch_send", ({ rid }) => ({ status, statusText: "", url: "https://x/", headers: [], rid }));
    const response = await httpFetch(`${platform.origin}/nothing`);
    expect(response.status).toBe(status);
    expect(await response.text()).toBe("");
    expect(bridge.callsOf("plugin:http|fetch_read_body")).toHaveLength(0);
  });

  it("an aborted signal fails with Request cancelled before and during the request", async () => {
    const bridge = installFakeBridge();
    const before = new AbortController();
    before.abort();
    await expect(httpFetch(`${platform.origin}/x`, { signal: before.signal })).rejects.toThrow("Request cancelled");
    expect(bridge.callsOf("plugin:http|fetch")).toHaveLength(0);

    // The platform holds its answer until the request was cancelled.
    let answer: ((value: { text: string }) => void) | undefined;
    platform.route("GET /slow", () => new Promise((resolve) => (answer = resolve)));
    const during = new AbortController();
    const pending = httpFetch(`${platform.origin}/slow`, { signal: during.signal });
    await until(() => answer !== undefined);
    during.abort();
    await expect(pending).rejects.toThrow("Request cancelled");
    expect(bridge.callsOf("plugin:http|fetch_cancel")).toHaveLength(1);
    answer!({ text: "late" });
  });

  it("an abort while reading the body cancels the body", async () => {
    const bridge = installFakeBridge();
    platform.route("GET /long", () => ({ text: "x".repeat(200) }));
    const controller = new AbortController();
    const response = await httpFetch(`${platform.origin}/long`, { signal: controller.signal });
    const reader = response.body!.getReader();
    await reader.read();
    const reads = bridge.callsOf("plugin:http|fetch_read_body").length;
    controller.abort();
    await expect(reader.read()).rejects.toThrow("Request cancelled");
    // The request itself had ended with its head: only its body is let go, and nothing more is read.
    expect(bridge.callsOf("plugin:http|fetch_cancel_body").map((c) => c.args)).toEqual([bridge.callsOf("plugin:http|fetch_send")[0].args]);
    expect(bridge.callsOf("plugin:http|fetch_cancel")).toHaveLength(0);
    expect(bridge.callsOf("plugin:http|fetch_read_body")).toHaveLength(reads);
  });

  it("in a browser uses the page's fetch", async () => {
    asBrowser();
    platform.route("GET /page", () => ({ text: "direct" }));
    expect(await (await httpFetch(`${platform.origin}/page`)).text()).toBe("direct");
  });
});

describe("websocket plugin client", () => {
  it("hands over what came before the connection answered only once it answered, and sends any kind as it is", async () => {
    const bridge = installFakeBridge();
    let answer!: () => void;
    const answered = new Promise<void>((r) => (answer = r));
    bridge.plugin("plugin:websocket|connect", async ({ onMessage }) => {
      const channel = bridge.channelWriter(channelIdOf(onMessage)!);
      channel.send({ type: "Text", data: "early" });
      await answered;
      return 5;
    });
    bridge.plugin("plugin:websocket|send", () => null);
    let connected = false;
    const seen: [string, boolean][] = [];
    const connecting = connectWebSocket("wss://merovant.com/stream", (m) => seen.push([String(m.data), connected]));
    await flush();
    expect(seen).toEqual([]);
    answer();
    const socket = await connecting;
    connected = true;
    expect(seen).toEqual([["early", false]]);
    expect(bridge.callsOf("plugin:websocket|connect")[0].args).toMatchObject({ config: { headers: [] } });
    await socket.send({ type: "Binary", data: [1, 2] });
    await socket.send("text");
    expect(bridge.callsOf("plugin:websocket|send").map((c) => c.args)).toEqual([
      { id: 5, message: { type: "Binary", data: [1, 2] } },
      { id: 5, message: { type: "Text", data: "text" } },
    ]);
  });

  it("connects with headers, receives in order, sends, and closes as the client", async () => {
    const bridge = installFakeBridge();
    platform.onStreamConnect = (socket) => {
      socket.send("one");
      socket.send("two");
      socket.on("message", (m) => socket.send(`echo ${m}`));
    };
    const got: WsMessage[] = [];
    const socket = await connectWebSocket(`${platform.origin.replace("http", "ws")}/stream/test`, (m) => got.push(m), [
      ["Sec-WebSocket-Protocol", "zunvek-org.v1, zunvek-bearer.abc"],
    ]);
    await socket.send("hi");
    await until(() => got.length >= 3);
    await socket.close();
    await until(() => got.length >= 4);
    expect(got.slice(0, 3)).toEqual([
      { type: "Text", data: "one" },
      { type: "Text", data: "two" },
      { type: "Text", data: "echo hi" },
    ]);
    expect(got[3]).toEqual({ type: "Close", data: { code: 1000, reason: "Disconnected by client" } });
    expect(platform.streamClients.at(-1)!.protocols).toEqual(["zunvek-org.v1", "zunvek-bearer.abc"]);
    bridge.close();
  });
});
