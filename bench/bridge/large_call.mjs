// How long the real program's GTK thread stalls while the page makes a large call, against the
// time to copy the call's bytes once. The program (a test build) keeps the longest wait of its
// GTK thread's queue (`test_main_thread_stall`: a stamp posted every millisecond); each run
// resets it, makes the call from the page and reads it. The calls:
//   request: `acp_list` with one argument of the given size (the command reads none)
//   event:   `test_emit` of an event whose payload is that size, to a listener of the page
// The peer, run by run in turns with ours: copying the same number of bytes once into a fresh
// buffer in this process (the median of five). Each run prints the stall, the GTK thread's processor time for the
// call, the call's round trip, the copy and the load; then the medians and ranges. Stops when a
// figure can't be read.
//
//   scripts/build.sh test
//   flock /tmp/vistrel-browser.lock tests/shell/private_session.sh --display \
//       env VISTREL_BINARY=build/test/src/main/merovant-vistrel node bench/bridge/large_call.mjs [runs=4] [MiB=20]
import { readFileSync } from "node:fs";

import { startApp } from "../../tests/e2e/webdriver.mjs";
import { MEDIAN_NOTE, comparisonText, loadText, spread, spreadText } from "../figures.mjs";
import { programPid } from "../web_process.mjs";

const runs = Number(process.argv[2] ?? 4);
const mib = Number(process.argv[3] ?? 20);
const size = Math.round(mib * 1024 * 1024);
if (!(runs >= 1) || !(size >= 1)) throw new Error("usage: large_call.mjs [runs>=1] [MiB>0]");

const round = (x, digits = 1) => Math.round(x * 10 ** digits) / 10 ** digits;

// The GTK thread is the program's first thread.
function mainThreadCpuMs(pid) {
  return Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, "utf8").split(" ")[0]) / 1e6;
}

// The median of five copies, each into a fresh buffer: one copy alone is at the mercy of the
// scheduler on a busy machine.
function copyOnceMs() {
  const from = Buffer.alloc(size, 0x78);
  const times = [];
  for (let i = 0; i < 5; i++) {
    const started = process.hrtime.bigint();
    const to = Buffer.allocUnsafeSlow(size);
    from.copy(to);
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
    if (to[size - 1] !== 0x78) throw new Error("the copy did not arrive");
  }
  return spread(times, "copy").median;
}

const callScript = `
  const done = arguments[arguments.length - 1];
  const [kind, size] = arguments;
  const bridge = window.__VISTREL__;
  (async () => {
    const pad = "x".repeat(size);
    let unlisten = null;
    let arrived = null;
    if (kind === "event") {
      arrived = new Promise((resolve) => {
        bridge.listen("bench://large", (e) => resolve(e.payload.length)).then((u) => { unlisten = u; });
      });
      while (!unlisten) await new Promise((r) => setTimeout(r, 10));
    }
    await bridge.invoke("test_main_thread_stall", { reset: true });
    // A few stamps first, so the probe is running before the call starts.
    await new Promise((r) => setTimeout(r, 50));
    const started = performance.now();
    let outcome = "answered";
    try {
      if (kind === "event") {
        await bridge.invoke("test_emit", { event: "bench://large", payload: pad });
        const length = await arrived;
        if (length !== size) outcome = "event of " + length + " characters";
      } else {
        await bridge.invoke("acp_list", { pad });
      }
    } catch (e) {
      outcome = "refused: " + String(typeof e === "string" ? e : JSON.stringify(e)).slice(0, 120);
    }
    const ms = performance.now() - started;
    if (unlisten) await unlisten();
    const stall = await bridge.invoke("test_main_thread_stall", {});
    done({ ms, outcome, stall });
  })().catch((e) => done({ error: String(e) }));`;

const app = await startApp();
try {
  const pid = programPid(app);
  console.log(JSON.stringify({ MiB: mib, runs, load: loadText() }));
  const figures = {};
  for (const kind of ["request", "event"]) {
    const stall = [], copy = [], cpu = [], trip = [];
    for (let r = 0; r < runs; r++) {
      const order = r % 2 === 0 ? ["ours", "peer"] : ["peer", "ours"];
      const row = { kind, run: r + 1, order: order.join(", ") };
      for (const who of order) {
        if (who === "peer") {
          row.copyMs = round(copyOnceMs(), 2);
          continue;
        }
        const before = mainThreadCpuMs(pid);
        const got = await app.executeAsync(callScript, [kind, size]);
        row.gtkCpuMs = round(mainThreadCpuMs(pid) - before);
        if (got.error) throw new Error(`${kind}: ${got.error}`);
        if (got.outcome !== "answered") throw new Error(`${kind}: the call was ${got.outcome}`);
        if (!(got.stall?.samples > 0) || !Number.isFinite(got.stall.longest_ms))
          throw new Error(`${kind}: the stall could not be read (${JSON.stringify(got.stall)})`);
        row.stallMs = round(got.stall.longest_ms);
        row.roundTripMs = round(got.ms);
      }
      row.load = loadText();
      console.log(JSON.stringify(row));
      stall.push(row.stallMs);
      copy.push(row.copyMs);
      cpu.push(row.gtkCpuMs);
      trip.push(row.roundTripMs);
    }
    console.log(comparisonText(`${kind} of ${mib} MiB: the GTK thread's longest stall against one copy`, stall, copy, "ms", 1));
    console.log(`  stall beyond the copy: ${spreadText(spread(stall.map((s, i) => s - copy[i]), "stall beyond the copy"), 1, " ms")}; ` +
      `GTK thread's processor time ${spreadText(spread(cpu, "processor time"), 1, " ms")}; ` +
      `round trip ${spreadText(spread(trip, "round trip"), 0, " ms")}`);
    figures[kind] = { stallMs: spread(stall, "stall").median, copyMs: spread(copy, "copy").median };
  }
  console.log(`${MEDIAN_NOTE}; ${loadText()}`);
  console.log(JSON.stringify(figures));
} finally {
  await app.stop();
}
