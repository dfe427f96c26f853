// @vitest-environment jsdom
// The AI tools page's store: answers that arrive after the page went change nothing it shows,
// and a change is written only once, with the result told either way.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { startLanguage } from "../../i18n/i18n";
import { ToastQueue } from "../../lib/toasts";
import type { ToolPreview, ToolStatus } from "../../native/contract";
import type { FakeBridge } from "../../test/fakeBridge";
import { asBrowser, flush, installFakeBridge } from "../../test/setup";
import { ToolLinks, type Action } from "./links";

const CURSOR: ToolStatus = {
  id: "cursor",
  name: "Cursor",
  found: "/home/a/.cursor",
  config_path: "/home/a/.cursor/mcp.json",
  link: "absent",
  command: null,
  problem: null,
};
const PREVIEW: ToolPreview = {
  id: "cursor",
  config_path: "/home/a/.cursor/mcp.json",
  changes: true,
  backup_path: null,
  command: null,
  diff: "+x\n",
};

/** A native answer held until the test lets it go. */
function held<T>() {
  let release!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (release = resolve));
  return { promise, release };
}

let bridge: FakeBridge;
let toasts: ToastQueue;
let links: ToolLinks;
beforeEach(() => {
  localStorage.setItem("desktop.locale", "en");
  startLanguage();
  bridge = installFakeBridge();
  bridge.command("aitools_status", () => [CURSOR]);
  bridge.command("aitools_preview", () => PREVIEW);
  toasts = new ToastQueue();
  links = new ToolLinks(toasts);
});
afterEach(() => asBrowser());

describe("the AI tools on this computer", () => {
  it.each<[string, "aitools_status" | "aitools_preview" | "aitools_apply", unknown, () => unknown]>([
    ["the status read", "aitools_status", [], () => links.retry()],
    ["a preview", "aitools_preview", { ...PREVIEW, changes: false }, () => void links.preview(CURSOR, "connect")],
    [
      "an apply",
      "aitools_apply",
      { id: "cursor", changed: true, backup_path: null, how: "edited" },
      async () => {
        await links.preview(CURSOR, "connect");
        void links.apply();
      },
    ],
  ])("%s answered after the page went changes nothing it shows", async (_, command, late, begin) => {
    const answer = held<unknown>();
    const stop = links.open();
    await flush();
    bridge.command(command, () => answer.promise as never);
    await begin();
    await flush();
    stop();
    const shown = links.get();
    answer.release(late);
    await flush();
    expect(links.get()).toBe(shown);
  });

  it("applies the previewed change once, however often it is asked, and then reads the tools again", async () => {
    const answer = held<{ id: string; changed: boolean; backup_path: null; how: string }>();
    let applied = 0;
    bridge.command("aitools_apply", () => {
      applied++;
      return answer.promise;
    });
    links.open();
    await links.preview(CURSOR, "connect");
    expect(links.get().previewing?.preview).toEqual(PREVIEW);
    void links.apply();
    void links.apply();
    links.closePreview();
    expect(links.get().previewing).not.toBeNull();
    const reads = bridge.callsOf("aitools_status").length;
    answer.release({ id: "cursor", changed: true, backup_path: null, how: "edited" });
    await flush();
    expect(applied).toBe(1);
    expect(links.get()).toMatchObject({ previewing: null, applying: false });
    expect(bridge.callsOf("aitools_status").length).toBe(reads + 1);
    expect(toasts.get().map((t) => t.text)).toEqual(["Cursor is connected. Restart it (or reload its MCP servers) to see Merovant."]);
  });

  it.each<[Action, boolean, string]>([
    ["connect", true, "Cursor is connected. Restart it (or reload its MCP servers) to see Merovant."],
    ["update", true, "Cursor is connected. Restart it (or reload its MCP servers) to see Merovant."],
    ["disconnect", false, "Cursor no longer starts Merovant."],
  ])("%s previews and applies with connect %s", async (action, connect, told) => {
    bridge.command("aitools_apply", () => ({ id: "cursor", changed: true, backup_path: null, how: "edited" }));
    links.open();
    await links.preview(CURSOR, action);
    expect(links.get().previewing).toMatchObject({ action, preview: PREVIEW });
    await links.apply();
    expect(bridge.callsOf("aitools_preview").map((c) => c.args)).toEqual([{ id: "cursor", connect }]);
    expect(bridge.callsOf("aitools_apply").map((c) => c.args)).toEqual([{ id: "cursor", connect }]);
    expect(toasts.get().map((t) => t.text)).toEqual([told]);
  });

  it("a preview with nothing to change says so and opens no dialog", async () => {
    bridge.command("aitools_preview", () => ({ ...PREVIEW, changes: false }));
    links.open();
    await links.preview({ ...CURSOR, link: "connected" }, "disconnect");
    expect(links.get()).toMatchObject({ previewing: null, busy: null });
    expect(toasts.get()).toHaveLength(1);
  });
});
