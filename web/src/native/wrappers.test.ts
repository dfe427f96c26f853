// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { asBrowser, flush, installFakeBridge } from "../test/setup";
import type { FakeBridge } from "../test/fakeBridge";
import { nativeBridge, setNativeBridgeForTests } from "./bridge";
import {
  errorText,
  hostname,
  isLinux,
  isMac,
  listenUntilStopped,
  localEngineStatus,
  loopback,
  messageBox,
  onNotificationClicked,
  openDialog,
  openExternal,
  osFacts,
  pkcePair,
  secureStore,
  setAttentionCount,
  setTrayItems,
  setWindowTheme,
  showNotification,
  showWindow,
} from "./index";
import { saveDownload } from "./downloads";

afterEach(() => {
  asBrowser();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

/** Answers every command and plugin operation the wrappers use with `answer`. */
function answering(bridge: FakeBridge, answer: unknown): FakeBridge {
  const names = [
    "secure_get",
    "secure_set",
    "secure_delete",
    "pkce_pair",
    "loopback_listen",
    "loopback_wait",
    "set_attention_count",
    "set_tray_items",
    "show_window",
    "notify",
    "local_engine_status",
  ] as const;
  for (const name of names) bridge.command(name, () => answer as never);
  for (const op of [
    "plugin:opener|open_url",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:window|set_theme",
    "plugin:os|hostname",
  ] as const) {
    bridge.plugin(op, () => answer as never);
  }
  return bridge;
}

describe("each wrapper inside the app", () => {
  // What the native side receives from each wrapper: its command's name and arguments as the
  // native side reads them (the fake refuses a missing or mistyped argument as the real one does).
  it.each<[string, () => Promise<unknown> | void, string, unknown]>([
    ["secureStore.get", () => secureStore.get("session"), "secure_get", { key: "session" }],
    ["secureStore.set", () => secureStore.set("session", "v1"), "secure_set", { key: "session", value: "v1" }],
    ["secureStore.remove", () => secureStore.remove("session"), "secure_delete", { key: "session" }],
    ["pkcePair", () => pkcePair(), "pkce_pair", {}],
    [
      "loopback.listen, the default wait",
      () => loopback.listen(["http://127.0.0.1/cb"]),
      "loopback_listen",
      { redirectUris: ["http://127.0.0.1/cb"], timeoutSecs: 300 },
    ],
    ["loopback.listen, a wait given", () => loopback.listen([], 30), "loopback_listen", { redirectUris: [], timeoutSecs: 30 }],
    ["loopback.wait", () => loopback.wait("l1"), "loopback_wait", { id: "l1" }],
    ["openExternal", () => openExternal("https://merovant.com/a"), "plugin:opener|open_url", { url: "https://merovant.com/a" }],
    ["setAttentionCount", () => setAttentionCount(4), "set_attention_count", { count: 4 }],
    [
      "setTrayItems",
      () => setTrayItems([{ id: "d1", label: "Approve" }], 2),
      "set_tray_items",
      { items: [{ id: "d1", label: "Approve" }], decisions: 2 },
    ],
    ["showWindow", () => showWindow(), "show_window", {}],
    ["showNotification", () => showNotification("n1", "Title", "Body"), "notify", { id: "n1", title: "Title", body: "Body" }],
    ["localEngineStatus", () => localEngineStatus(), "local_engine_status", {}],
    [
      "messageBox with its own title",
      () => messageBox("Saved.", { title: "Export" }),
      "plugin:dialog|message",
      { message: "Saved.", title: "Export", kind: "info" },
    ],
    [
      "messageBox, an error, the program's title",
      () => messageBox("Could not save.", { error: true }),
      "plugin:dialog|message",
      { message: "Could not save.", title: "Merovant Vistrel", kind: "error" },
    ],
    ["setWindowTheme", () => setWindowTheme("dark"), "plugin:window|set_theme", { label: "main", value: "dark" }],
    ["setWindowTheme, the system's", () => setWindowTheme(null), "plugin:window|set_theme", { label: "main", value: null }],
    ["hostname", () => hostname(), "plugin:os|hostname", {}],
    [
      "openDialog",
      () => openDialog({ directory: true, title: "Pick" }),
      "plugin:dialog|open",
      { options: { directory: true, title: "Pick" } },
    ],
  ])("%s", async (_name, call, command, args) => {
    const bridge = answering(installFakeBridge(), null);
    await call();
    await flush();
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([[command, args]]);
  });

  // The program starts the read of the session record as the document starts and leaves it under
  // this name with its key; the page's first read of that record takes it instead of asking again.
  describe("the read started as the document started", () => {
    const EARLY = "__VISTREL_EARLY_READ__";
    const holder = window as unknown as Record<string, unknown>;
    const leave = (key: string, answer: Promise<unknown>) =>
      Object.defineProperty(window, EARLY, { value: { key, answer }, writable: false, configurable: true, enumerable: false });
    afterEach(() => {
      delete holder[EARLY];
    });

    it.each<[string, (() => Promise<unknown>)[], (string | null)[], string[]]>([
      [
        "the first read of its key takes it, the next asks",
        [() => secureStore.get("session"), () => secureStore.get("session")],
        ["early", "asked"],
        ["secure_get"],
      ],
      [
        "a read of another key asks and leaves it",
        [() => secureStore.get("other"), () => secureStore.get("session")],
        ["asked", "early"],
        ["secure_get"],
      ],
      [
        "a write of its key drops it first",
        [() => secureStore.set("session", "v"), () => secureStore.get("session")],
        [null, "asked"],
        ["secure_set", "secure_get"],
      ],
      [
        "a removal of its key drops it first",
        [() => secureStore.remove("session"), () => secureStore.get("session")],
        [null, "asked"],
        ["secure_delete", "secure_get"],
      ],
      [
        "a write of another key leaves it",
        [() => secureStore.set("other", "v"), () => secureStore.get("session")],
        [null, "early"],
        ["secure_set"],
      ],
    ])("%s", async (_name, calls, answers, asked) => {
      const bridge = answering(installFakeBridge(), null);
      bridge.command("secure_get", () => "asked");
      leave("session", Promise.resolve("early"));
      const got = [];
      for (const call of calls) got.push(await call());
      expect(got).toEqual(answers);
      expect(bridge.calls.map((c) => c.cmd)).toEqual(asked);
      expect(EARLY in holder).toBe(false);
    });

    it("a read that failed fails the first read as the call would, and the next asks", async () => {
      const bridge = installFakeBridge();
      bridge.command("secure_get", () => "asked");
      leave("session", Promise.reject(new Error("The keyring is locked.")));
      await expect(secureStore.get("session")).rejects.toThrow("The keyring is locked.");
      expect(await secureStore.get("session")).toBe("asked");
    });
  });

  it("answers what the native side answered", async () => {
    const bridge = answering(installFakeBridge(), "from native");
    expect(await secureStore.get("k")).toBe("from native");
    expect(await hostname()).toBe("from native");
    expect(await localEngineStatus()).toBe("from native");
    bridge.plugin("plugin:os|platform", () => "linux");
    bridge.plugin("plugin:os|version", () => "12");
    bridge.plugin("plugin:os|arch", () => "x86_64");
    expect(await osFacts()).toEqual({ platform: "linux", version: "12", arch: "x86_64" });
  });

  it("a failure the caller cannot act on is swallowed; one it can reaches it", async () => {
    const bridge = installFakeBridge();
    // Nothing scripted: every command fails with "not found".
    setAttentionCount(1);
    setTrayItems([], 0);
    showWindow();
    setWindowTheme("light");
    await messageBox("x");
    expect(await hostname()).toBeNull();
    expect(await osFacts()).toBeNull();
    await flush();
    await expect(showNotification("n", "t", "b")).rejects.toBe("Command notify not found");
    await expect(openExternal("https://merovant.com")).rejects.toBe("Command plugin:opener|open_url not found");
    expect(bridge.calls.map((c) => c.cmd)).toEqual([
      "set_attention_count",
      "set_tray_items",
      "show_window",
      "plugin:window|set_theme",
      "plugin:dialog|message",
      "plugin:os|hostname",
      "plugin:os|platform",
      "plugin:os|version",
      "plugin:os|arch",
      "notify",
      "plugin:opener|open_url",
    ]);
  });

  it("notification clicks reach the handler until it stops", async () => {
    const bridge = installFakeBridge();
    const clicked: string[] = [];
    const stop = onNotificationClicked((id) => clicked.push(id));
    await flush();
    bridge.emit("notification://clicked", "n7");
    stop();
    await flush();
    bridge.emit("notification://clicked", "n8");
    expect(clicked).toEqual(["n7"]);
    expect(bridge.listenerCount("notification://clicked")).toBe(0);
  });
});

describe("each wrapper in a browser", () => {
  it("uses the page's own forms and never the native side", async () => {
    asBrowser();
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    await openExternal("https://merovant.com/b");
    expect(open).toHaveBeenCalledWith("https://merovant.com/b", "_blank", "noopener");
    await messageBox("Saved.");
    expect(alert).toHaveBeenCalledWith("Saved.");
    expect(await hostname()).toBeNull();
    expect(await osFacts()).toBeNull();
    expect(await localEngineStatus()).toBeNull();
    // These do nothing at all outside the app.
    setAttentionCount(1);
    setTrayItems([], 0);
    showWindow();
    setWindowTheme("dark");
    await showNotification("n", "t", "b");
  });

  it("a download is a clicked link with the cleaned name, its address released after 10 s", async () => {
    asBrowser();
    vi.useFakeTimers();
    const created = vi.fn(() => "blob:page/1");
    const revoked = vi.fn();
    Object.assign(URL, { createObjectURL: created, revokeObjectURL: revoked });
    const clicks: { href: string; download: string; rel: string; attached: boolean }[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push({ href: this.href, download: this.download, rel: this.rel, attached: this.isConnected });
    });
    expect(await saveDownload("março.csv", new Uint8Array([1, 2]))).toBe("mar_o.csv");
    expect(clicks).toEqual([{ href: "blob:page/1", download: "mar_o.csv", rel: "noopener", attached: true }]);
    expect(document.querySelectorAll("a")).toHaveLength(0);
    const blob = (created.mock.calls[0] as unknown as [Blob])[0];
    expect([...new Uint8Array(await blob.arrayBuffer())]).toEqual([1, 2]);
    vi.advanceTimersByTime(9_999);
    expect(revoked).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(revoked).toHaveBeenCalledWith("blob:page/1");
  });
});

/** Listens to navigation until stopped, keeping what it was handed and what it was told. */
function listenToNavigate() {
  const got: unknown[] = [];
  const settled: boolean[] = [];
  const stop = listenUntilStopped(
    "navigate",
    (e) => got.push(e.payload),
    (listening) => settled.push(listening),
  );
  return { got, settled, stop };
}

describe("listenUntilStopped", () => {
  it("delivers events while it listens and says once that it listens", async () => {
    const bridge = installFakeBridge();
    const { got, settled, stop } = listenToNavigate();
    await flush();
    bridge.emit("navigate", "decisions");
    bridge.emit("navigate", "chats");
    expect(got).toEqual(["decisions", "chats"]);
    expect(settled).toEqual([true]);
    stop();
    stop();
    await flush();
    expect(bridge.callsOf("plugin:event|unlisten")).toHaveLength(1);
  });

  it("after its stop hands on nothing, even what came before the native side confirmed it", async () => {
    const bridge = installFakeBridge();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let handler = 0;
    bridge.plugin("plugin:event|listen", async (args) => {
      handler = args.handler;
      await gate;
      return 7;
    });
    const { got, settled, stop } = listenToNavigate();
    await flush();
    stop();
    bridge.channelSend(handler, { event: "navigate", id: 7, payload: "decisions" });
    release();
    await flush();
    expect(got).toEqual([]);
    expect(settled).toEqual([]);
  });

  it("stopped before the native side refused it, it says nothing", async () => {
    const bridge = installFakeBridge();
    let refuse!: () => void;
    bridge.plugin("plugin:event|listen", () => new Promise((_, reject) => (refuse = () => reject("no such event"))));
    vi.spyOn(console, "error").mockImplementation(() => {});
    const settled: boolean[] = [];
    const stop = listenUntilStopped(
      "navigate",
      () => {},
      (listening) => settled.push(listening),
    );
    await flush();
    stop();
    refuse();
    await flush();
    expect(settled).toEqual([]);
  });

  it("says when the native side refused the listener", async () => {
    const bridge = installFakeBridge();
    bridge.plugin("plugin:event|listen", () => {
      throw "no such event";
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const settled: boolean[] = [];
    listenUntilStopped(
      "navigate",
      () => {},
      (listening) => settled.push(listening),
    );
    // A caller that does not ask to be told is not told, and nothing fails.
    listenUntilStopped("navigate", () => {});
    await flush();
    expect(settled).toEqual([false]);
    expect(error).toHaveBeenCalledWith("listening to navigate failed:", "no such event");
  });

  it("in a browser does nothing and never settles", async () => {
    asBrowser();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const settled: boolean[] = [];
    listenUntilStopped(
      "navigate",
      () => {},
      (listening) => settled.push(listening),
    )();
    await flush();
    expect(settled).toEqual([]);
    expect(error).not.toHaveBeenCalled();
  });
});

describe("what the page runs on", () => {
  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", false, true],
    ["Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36", false, false],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", true, false],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", false, false],
  ])("%s", (agent, mac, linux) => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
    expect(isMac()).toBe(mac);
    expect(isLinux()).toBe(linux);
  });
});

describe("errorText", () => {
  it.each<[unknown, string]>([
    [null, "null"],
    [undefined, "undefined"],
    [{ message: 7 }, '{"message":7}'],
    [Object.assign(new Error("boom"), { message: "boom" }), "boom"],
  ])("turns %j into text", (value, text) => {
    expect(errorText(value)).toBe(text);
  });

  it("a value that can't be written as JSON is still text", () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(errorText(loop)).toBe("[object Object]");
  });
});

describe("the injected bridge", () => {
  afterEach(() => {
    delete (window as unknown as Record<string, unknown>).__VISTREL__;
  });

  it.each<[string, unknown, boolean]>([
    ["an object", { invoke: () => null }, true],
    ["nothing", undefined, false],
    ["a text", "bridge", false],
    ["null", null, false],
  ])("is found when the window holds %s", (_name, value, found) => {
    setNativeBridgeForTests(undefined);
    if (value !== undefined) (window as unknown as Record<string, unknown>).__VISTREL__ = value;
    expect(nativeBridge()).toBe(found ? value : null);
  });

  it("a listener on a bridge that cannot forget callbacks still stops", async () => {
    const calls: string[] = [];
    setNativeBridgeForTests({
      invoke: async (cmd) => {
        calls.push(cmd);
        return 3;
      },
      transformCallback: () => 8,
    });
    const stop = listenUntilStopped("navigate", () => {});
    await flush();
    stop();
    await flush();
    expect(calls).toEqual(["plugin:event|listen", "plugin:event|unlisten"]);
  });
});
