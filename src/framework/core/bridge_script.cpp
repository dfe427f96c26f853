// The page side of the bridge, injected at document start into the top frame. Its API is
// described in src/framework/README.md; keep the two in step.
#include <string>

#include "framework/core/bridge_protocol.hpp"

namespace vistrel::fw {
namespace {

constexpr std::string_view script_source = R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__VISTREL__")) return;
  const TOKEN = "@TOKEN@";
  const callbacks = new Map();

  function newId() {
    const word = new Uint32Array(1);
    do { crypto.getRandomValues(word); } while (word[0] === 0 || callbacks.has(word[0]));
    return word[0];
  }
  function transformCallback(fn, once) {
    const id = newId();
    callbacks.set(id, function (data) {
      if (once) callbacks.delete(id);
      if (typeof fn === "function") fn(data);
    });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function runCallback(id, data) {
    const cb = callbacks.get(id);
    if (!cb) return;
    try { cb(data); } catch (e) { console.error(e); }
  }
  // [handler, data, handler, data, ...]: each in turn, as _cb would one by one.
  function runBatch(list) {
    if (!Array.isArray(list)) return;
    for (let i = 0; i + 1 < list.length; i += 2) runCallback(list[i], list[i + 1]);
  }
  // A batch too large to be passed to the page waits natively as a parcel, which the page
  // fetches; whatever the native side sends after it (batches, answers) waits for it to run.
  let waiting = null;
  function inTurn(step) {
    const mine = (waiting || Promise.resolve()).then(step).catch(function (e) { console.error(e); });
    waiting = mine;
    mine.then(function () { if (waiting === mine) waiting = null; });
  }
  function batchFromNative(list) {
    if (waiting) inTurn(function () { runBatch(list); }); else runBatch(list);
  }
  function fetchParcel(id) {
    return fetch("ipc://localhost/" + encodeURIComponent("__parcel/" + id), {
      method: "POST", headers: { "X-Vistrel-Token": TOKEN }, cache: "no-store",
    });
  }
  // An answer larger than a slice comes in slices, so that no answer holds the program's main
  // thread for long: the rest waits natively as a parcel, named by the X-Vistrel-Rest header,
  // and is fetched a slice at a time. Answers the whole body, or null for an answer that came
  // whole.
  async function restOf(response) {
    let rest = response.headers.get("X-Vistrel-Rest");
    if (!rest) return null;
    const parts = [new Uint8Array(await response.arrayBuffer())];
    let size = parts[0].length;
    while (rest) {
      const next = await fetchParcel(rest);
      if (!next.ok) throw new Error(String(await next.json()));
      const part = new Uint8Array(await next.arrayBuffer());
      parts.push(part);
      size += part.length;
      rest = next.headers.get("X-Vistrel-Rest");
    }
    const whole = new Uint8Array(size);
    let at = 0;
    for (const part of parts) { whole.set(part, at); at += part.length; }
    return whole;
  }
  // An answer's value: JSON read, anything else as its bytes.
  async function valueOf(response) {
    const json = (response.headers.get("Content-Type") || "").startsWith("application/json");
    const whole = await restOf(response);
    if (whole === null) return json ? response.json() : response.arrayBuffer();
    return json ? JSON.parse(new TextDecoder().decode(whole)) : whole.buffer;
  }
  // A batch the native side refused to hold for the page (`error`) is reported as the error it is.
  function pull(id, error) {
    if (error) {
      inTurn(function () { throw new Error(error); });
      return;
    }
    const fetched = fetchParcel(id).then(function (response) {
      return valueOf(response).then(function (value) {
        if (!response.ok) throw new Error(String(value));
        return value;
      });
    });
    inTurn(function () { return fetched.then(runBatch); });
  }

  // Messages carry their index; early ones wait until the gap before them is filled, and the
  // end marker drops the channel once everything before it was delivered.
  class Channel {
    constructor(onmessage) {
      this.onmessage = typeof onmessage === "function" ? onmessage : function () {};
      const held = new Map();
      let next = 0;
      let end = null;
      this.id = transformCallback((m) => {
        if (!m || typeof m.index !== "number") return;
        if (m.end === true) end = m.index; else held.set(m.index, m.message);
        while (held.has(next)) {
          const message = held.get(next);
          held.delete(next);
          next += 1;
          try { this.onmessage(message); } catch (e) { console.error(e); }
        }
        if (end !== null && next >= end) unregisterCallback(this.id);
      });
    }
    toJSON() { return "__CHANNEL__:" + this.id; }
  }

  async function invoke(cmd, args, options) {
    let body = args === undefined ? {} : args;
    let type = "application/json";
    // A Blob as a request body takes the view down: send its bytes instead.
    if (typeof Blob !== "undefined" && body instanceof Blob) body = await body.arrayBuffer();
    if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) {
      type = "application/octet-stream";
    } else {
      body = JSON.stringify(body);
    }
    const headers = new Headers((options && options.headers) || {});
    headers.set("Content-Type", type);
    headers.set("X-Vistrel-Token", TOKEN);
    // keepalive lets a call made while the page goes away (pagehide) still reach the program.
    const response = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {
      method: "POST", body: body, headers: headers, cache: "no-store", keepalive: !!(options && options.keepalive),
    });
    const value = await valueOf(response);
    // Callbacks the native side sent before this answer run before it.
    if (waiting) await waiting;
    if (!response.ok) throw value;
    return value;
  }

  async function unlisten(event, eventId) {
    return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
  }
  async function listen(event, handler) {
    const id = transformCallback(handler);
    let eventId;
    try {
      eventId = await invoke("plugin:event|listen", { event: event, target: { kind: "Any" }, handler: id });
    } catch (e) {
      unregisterCallback(id);
      throw e;
    }
    return function () {
      unregisterCallback(id);
      return unlisten(event, eventId);
    };
  }
  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
  }

  Object.defineProperty(window, "__VISTREL__", {
    value: Object.freeze({
      invoke: invoke, transformCallback: transformCallback, unregisterCallback: unregisterCallback,
      Channel: Channel, listen: listen, unlisten: unlisten, emit: emit, _cb: runCallback, _batch: batchFromNative,
      _pull: pull,
    }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view token) {
    // `script_source` is a constexpr view, so a `std::string` copy is needed before it can be
    // edited.
    std::string s(script_source);
    // This must match the placeholder inside the script byte for byte, or `find` locates nothing.
    static constexpr std::string_view marker = "@TOKEN@";
    // Only the first occurrence is replaced. The marker appears once, as the value of the `TOKEN`
    // constant inside a double-quoted JS string, so the token is pasted into that literal exactly
    // as given.
    s.replace(s.find(marker), marker.size(), token);
    return s;
}

}  // namespace vistrel::fw
