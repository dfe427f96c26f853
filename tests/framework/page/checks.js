// Runs in a real WebKitGTK page of bridge_page_app and reports each check through the bridge.
"use strict";
const bridge = window.__VISTREL__;
const results = {};

async function check(name, fn) {
  try {
    const detail = await fn();
    results[name] = detail === true ? true : "failed: " + JSON.stringify(detail);
  } catch (e) {
    results[name] = "threw: " + (e && e.message ? e.message : JSON.stringify(e));
  }
}

async function rejection(promise) {
  try {
    await promise;
    return "resolved";
  } catch (e) {
    return e;
  }
}

function same(a, b) { return JSON.stringify(a) === JSON.stringify(b) || [a, b]; }

// A listener made while the page loads: the document's load waits for an asset the app holds
// until the listener is in place, so the listener is made before the load ends.
let earlyHeard = 0;
const earlyListening = bridge.listen("test://early", () => { earlyHeard += 1; })
  .then(() => bridge.invoke("listened", {}));

(async () => {
  await check("in-app flag", () => typeof bridge === "object" && "__VISTREL__" in window);
  // A page's script cannot take the bridge's place, remove it or find it among the window's own
  // names. Whatever it managed is undone at once: the native side answers through the bridge.
  await check("the bridge stays as it is", () => {
    const refused = [];
    try { window.__VISTREL__ = { invoke: () => "taken" }; } catch (e) { refused.push(e.name); }
    const replaced = window.__VISTREL__ !== bridge;
    if (replaced) window.__VISTREL__ = bridge;
    try { delete window.__VISTREL__; } catch (e) { refused.push(e.name); }
    const removed = !("__VISTREL__" in window);
    if (removed) Object.defineProperty(window, "__VISTREL__", { value: bridge });
    return same([replaced, removed, Object.keys(window).includes("__VISTREL__"), refused],
      [false, false, false, ["TypeError", "TypeError"]]);
  });
  await check("a close nobody prevents closes the window", async () => same(await bridge.invoke("close_aside", {}), true));
  await check("json answer", async () => same(await bridge.invoke("echo", { a: [1, "é"] }), { a: [1, "é"] }));
  await check("raw bytes both ways", async () => {
    const answer = await bridge.invoke("reverse_bytes", new Uint8Array([1, 2, 3]));
    return answer instanceof ArrayBuffer && same([...new Uint8Array(answer)], [3, 2, 1]);
  });
  await check("blob body does not crash", async () => {
    const answer = await bridge.invoke("reverse_bytes", new Blob([new Uint8Array([7, 8])]));
    return same([...new Uint8Array(answer)], [8, 7]);
  });
  await check("headers reach the command", async () =>
    same(await bridge.invoke("header", new Uint8Array([0]), { headers: { "x-file-name": "a_b.txt" } }), "a_b.txt"));
  await check("error rejects with the JSON value", async () => same(await rejection(bridge.invoke("fail", {})), "bad thing"));
  await check("ACL refusal", async () =>
    same(await rejection(bridge.invoke("plugin:process|exit", { code: 0 })), "Command plugin:process|exit not allowed by ACL"));
  await check("unknown command", async () => same(await rejection(bridge.invoke("no_such", {})), "Command no_such not found"));
  await check("dropped responder", async () =>
    same(await rejection(bridge.invoke("drop", {})), "the command ended without an answer"));
  await check("request without the token is refused", async () => {
    const r = await fetch("ipc://localhost/echo", { method: "POST", body: "{}", headers: { "Content-Type": "application/json" } });
    return same([r.status, await r.json()], [403, "request refused: unknown origin"]);
  });
  await check("channel in order with end", async () => {
    const got = [];
    let ended;
    const finished = new Promise((resolve) => { ended = resolve; });
    const channel = new bridge.Channel((m) => { got.push(m); if (got.length === 50) ended(); });
    await bridge.invoke("channel", { onMessage: channel });
    await finished;
    return same(got, Array.from({ length: 50 }, (_, i) => i));
  });
  await check("channel flood in batches, in order, then its end", async () => {
    const got = [];
    let ended;
    const finished = new Promise((resolve) => { ended = resolve; });
    const channel = new bridge.Channel((m) => { got.push(m); if (got.length === 2000) ended(); });
    await bridge.invoke("channel_flood", { onMessage: channel });
    await finished;
    // Once ended, the channel takes nothing more, even the index that would come next.
    bridge._cb(channel.id, { index: 2000, message: "after the end" });
    const big = got[1000];
    const rest = got.filter((_, i) => i !== 1000);
    return (typeof big === "string" && big.length === 700 * 1024 && got.length === 2000 &&
      rest.every((m, i) => m === (i < 1000 ? i : i + 1))) || [got.length, typeof big, rest.slice(0, 5)];
  });
  await check("channel holds back early messages", async () => {
    const got = [];
    const channel = new bridge.Channel((m) => got.push(m));
    bridge._cb(channel.id, { index: 1, message: "b" });
    bridge._cb(channel.id, { index: 2, end: true });
    const early = got.length;
    bridge._cb(channel.id, { index: 0, message: "a" });
    return same([early, got], [0, ["a", "b"]]);
  });
  await check("events from another thread in order", async () => {
    const got = [];
    let done;
    const all = new Promise((resolve) => { done = resolve; });
    const unlisten = await bridge.listen("test://ping", (e) => {
      got.push(e);
      if (got.length === 100) done();
    });
    await bridge.invoke("emit_pings", {});
    await all;
    await unlisten();
    const shapes = got.every((e, i) => e.event === "test://ping" && typeof e.id === "number" && e.payload === i);
    return shapes || got.slice(0, 3);
  });
  await check("unlisten stops delivery", async () => {
    let count = 0;
    const unlisten = await bridge.listen("test://once", () => { count += 1; });
    await unlisten();
    await bridge.invoke("emit_once", {});
    await bridge.invoke("echo", {});  // the event, had it been delivered, would run before this answer
    return count === 0 || count;
  });
  // A large call costs the GTK thread about what moving its bytes costs, whatever it holds: the
  // reading of its arguments, their answer and the events it makes happen off that thread. Each
  // call below carries 8 MiB of JSON that takes long to read and write (a list of two million
  // fractions); its peer carries the same number of bytes as one text, which costs next to
  // nothing to read or write. Processor time of the GTK thread, so a busy machine does not change
  // the outcome; the least of three rounds. The margin is the peer's cost and 150 ms: with answers
  // in slices the engine's own share is about 100 ms, and beside other work a round of numbers
  // came to 2.4 times its text. Reading or parsing a body on this thread costs seconds and fails
  // it; writing an answer out here (about 190 ms more) is within the noise at this size.
  await check("large calls cost the GTK thread what their bytes cost", async () => {
    const numbers = new Array(2 * 1024 * 1024).fill(0.5);
    const text = "x".repeat(8 * 1024 * 1024 - 2);
    const cost = async (call) => {
      const before = await bridge.invoke("gtk_cpu_ms", {});
      await call();
      return (await bridge.invoke("gtk_cpu_ms", {})) - before;
    };
    let heard = null;
    const unlisten = await bridge.listen("test://back", (e) => heard && heard(e.payload.length));
    const calls = {
      request: (value) => bridge.invoke("sink", { value }),
      answer: (value) => bridge.invoke("echo", value),
      event: async (value) => {
        const arrived = new Promise((resolve) => { heard = resolve; });
        await bridge.invoke("emit_back", value);
        await arrived;
      },
    };
    const costs = {};
    for (let round = 0; round < 3; round++) {
      for (const [name, call] of Object.entries(calls)) {
        for (const [kind, value] of [["numbers", numbers], ["text", text]]) {
          (costs[name + " " + kind] ??= []).push(await cost(() => call(value)));
        }
      }
    }
    await unlisten();
    const least = Object.fromEntries(Object.entries(costs).map(([k, list]) => [k, Math.min(...list)]));
    const over = Object.keys(calls).filter((k) => !(least[k + " numbers"] <= 2 * least[k + " text"] + 150));
    return over.length === 0 || least;
  });
  // The engine moves an answer's bytes on the program's main thread in one go, so an answer or a
  // callback larger than 1 MiB comes in slices of at most 1 MiB, put together whole: JSON with a
  // character split between two slices (1 MiB is no multiple of three bytes), and raw bytes.
  await check("large answers and callbacks come in slices of at most 1 MiB, whole", async () => {
    const sizes = [];
    const real = { json: Response.prototype.json, arrayBuffer: Response.prototype.arrayBuffer };
    Response.prototype.arrayBuffer = async function () {
      const bytes = await real.arrayBuffer.call(this);
      sizes.push(bytes.byteLength);
      return bytes;
    };
    Response.prototype.json = async function () {
      sizes.push((await real.arrayBuffer.call(this.clone())).byteLength);
      return real.json.call(this);
    };
    const text = "\u20ac".repeat(1536 * 1024 + 1);
    const bytes = new Uint8Array(3 * 1024 * 1024 + 7).map((_, i) => i % 251);
    let heard = null;
    let unlisten = null;
    const got = {};
    try {
      unlisten = await bridge.listen("test://back", (e) => heard && heard(e.payload));
      got.answer = (await bridge.invoke("echo", { text })).text === text;
      const reversed = new Uint8Array(await bridge.invoke("reverse_bytes", bytes));
      got.bytes = reversed.length === bytes.length && reversed.every((b, i) => b === bytes[bytes.length - 1 - i]);
      const arrived = new Promise((resolve) => { heard = resolve; });
      await bridge.invoke("emit_back", { text });
      got.event = (await arrived).text === text;
    } finally {
      Response.prototype.json = real.json;
      Response.prototype.arrayBuffer = real.arrayBuffer;
      heard = null;
      if (unlisten) await unlisten();
    }
    got.largest = Math.max(...sizes) <= 1024 * 1024;
    got.slices = sizes.filter((n) => n === 1024 * 1024).length >= 4 + 3 + 4;
    return same(got, { answer: true, bytes: true, event: true, largest: true, slices: true }) === true || { got, sizes };
  });
  // A page that does not fetch the callbacks waiting for it can make the native side hold only
  // so much of them (bridge_page_app allows 4 MiB): past that, a callback is refused and the page
  // gets the refusal as an error.
  await check("callbacks the page does not fetch are bounded", async () => {
    const realFetch = window.fetch;
    const realError = console.error;
    const held = [];
    const errors = [];
    let answered = 0;
    let fetching = false;
    window.fetch = (url, init) => {
      if (!fetching && String(url).includes("__parcel")) {
        return new Promise((resolve) => held.push(() => resolve(realFetch(url, init))));
      }
      return realFetch(url, init).then((r) => { answered += 1; return r; });
    };
    console.error = (e) => errors.push(e && e.message ? e.message : String(e));
    const got = [];
    let unlisten = null;
    try {
      unlisten = await bridge.listen("test://big", (e) => got.push(e.payload));
      answered = 0;
      const sent = [];
      for (let i = 0; i < 6; i++) sent.push(bridge.emit("test://big", String(i).repeat(1024 * 1024)));
      // Every emit is answered after its callback was handed to the page: then let the page fetch.
      while (answered < 6) await new Promise((r) => setTimeout(r, 10));
      fetching = true;
      for (const release of held.splice(0)) release();
      await Promise.all(sent);
      while (got.length + errors.length < 6) await new Promise((r) => setTimeout(r, 10));
    } finally {
      window.fetch = realFetch;
      console.error = realError;
      if (unlisten) await unlisten();
    }
    const refusal = "callback refused: more than 4 MiB of callbacks wait for the page to fetch them";
    return same([got.map((p) => p[0] + p.length), errors], [["01048576", "11048576", "21048576"], [refusal, refusal, refusal]]);
  });
  // Callbacks waiting for the page to fetch them and an answer too large for one slice, all at
  // once: each is its own parcel, so the answer comes whole and so does each callback.
  await check("callbacks waiting and an answer in slices at once each come whole", async () => {
    const realFetch = window.fetch;
    const held = [];
    let answered = 0;
    let toHold = 2;
    window.fetch = (url, init) => {
      if (toHold > 0 && String(url).includes("__parcel")) {
        toHold -= 1;
        return new Promise((resolve) => held.push(() => resolve(realFetch(url, init))));
      }
      return realFetch(url, init).then((r) => { answered += 1; return r; });
    };
    const got = [];
    let unlisten = null;
    const text = "\u20ac".repeat(768 * 1024);
    let echoed;
    try {
      unlisten = await bridge.listen("test://big", (e) => got.push(e.payload));
      answered = 0;
      const sent = ["a", "b"].map((c) => bridge.emit("test://big", c.repeat(1024 * 1024 + 1)));
      while (answered < 2) await new Promise((r) => setTimeout(r, 10));
      // The answer's first slice comes while both callbacks wait; the page fetches the rest of
      // each parcel in turn, so the callbacks are let go once the answer has begun.
      answered = 0;
      const echoing = bridge.invoke("echo", { text });
      while (answered < 1) await new Promise((r) => setTimeout(r, 10));
      for (const release of held.splice(0)) release();
      echoed = (await echoing).text === text;
      await Promise.all(sent);
      while (got.length < 2) await new Promise((r) => setTimeout(r, 10));
    } finally {
      window.fetch = realFetch;
      for (const release of held.splice(0)) release();
      if (unlisten) await unlisten();
    }
    return same([echoed, got.map((p) => p[0] + p.length)], [true, ["a1048577", "b1048577"]]);
  });
  // The load's end does not take the listeners the page made while it loaded.
  await check("a listener made while the page loads still hears once it has loaded", async () => {
    await earlyListening;
    await bridge.invoke("after_load", {});
    await bridge.invoke("emit_early", {});
    await bridge.invoke("echo", {});  // the event comes before this answer
    return earlyHeard === 1 || earlyHeard;
  });
  await check("new windows are refused", () => window.open("https://example.org/") === null);
  await check("policy header applies", () => {
    try { eval("1"); return "eval ran"; } catch (e) { return true; }
  });
  await bridge.invoke("report", results);
})();
