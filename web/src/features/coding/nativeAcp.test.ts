// @vitest-environment jsdom
// The local sessions' native side as the page speaks to the program, and the window's focus.
import { afterEach, expect, it, vi } from "vitest";
import { ManualClock } from "../../lib/clock";
import { asBrowser, flush, installFakeBridge } from "../../test/setup";
import type { DesktopNotification } from "../notifications/texts";
import { LocalSessions, nativeAcp } from "./sessions";
import { ENGINE, FakeAcp, readyAgent } from "./test/fakeAcp";

afterEach(asBrowser);

it("speaks the acp commands and hears each agent's messages and exit until it stops listening", async () => {
  const bridge = installFakeBridge();
  const engine = { id: "codex", label: "Codex", installed: true, launchable: true };
  bridge
    .command("acp_engines", () => [engine])
    .command("acp_start", () => "h7")
    .command("acp_send", () => null)
    .command("acp_stop", () => null);
  expect(await nativeAcp.engines()).toEqual([engine]);
  expect(await nativeAcp.start("codex", "/w")).toBe("h7");
  await nativeAcp.send("h7", { jsonrpc: "2.0", id: 1 });
  await nativeAcp.stop("h7");
  expect(bridge.calls.filter((c) => c.cmd.startsWith("acp_")).map((c) => [c.cmd, c.args])).toEqual([
    ["acp_engines", {}],
    ["acp_start", { engine: "codex", cwd: "/w" }],
    ["acp_send", { handle: "h7", message: { jsonrpc: "2.0", id: 1 } }],
    ["acp_stop", { handle: "h7" }],
  ]);

  const heard: unknown[] = [];
  const stop = nativeAcp.listen(
    (handle, message) => heard.push(["message", handle, message]),
    (handle, code, tail) => heard.push(["exit", handle, code, tail]),
  );
  await flush();
  bridge.emit("acp://message", { handle: "h7", message: { method: "session/update" } });
  bridge.emit("acp://exit", { handle: "h7", code: 2, stderr_tail: "bye" });
  expect(heard).toEqual([
    ["message", "h7", { method: "session/update" }],
    ["exit", "h7", 2, "bye"],
  ]);
  stop();
  await flush();
  expect(bridge.listenerCount("acp://message") + bridge.listenerCount("acp://exit")).toBe(0);
});

it("notifies of a finished turn only while the window is not in focus", async () => {
  const acp = new FakeAcp();
  acp.auto = (handle, method) => (method === "session/prompt" ? { stopReason: "end_turn" } : readyAgent()(handle, method));
  const notes: DesktopNotification[] = [];
  const store = new LocalSessions({ clock: new ManualClock(), native: acp, desktop: () => true, notify: async (n) => void notes.push(n) });
  const handle = await store.start(ENGINE, "/w");
  const focus = vi.spyOn(document, "hasFocus");
  focus.mockReturnValue(true);
  await store.prompt(handle, "one");
  focus.mockReturnValue(false);
  await store.prompt(handle, "two");
  expect(notes.map((n) => n.body)).toEqual(["two"]);
  focus.mockRestore();
});
