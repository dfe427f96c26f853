// @vitest-environment jsdom
// The ask dialog and the AI tools and Computer use pages, in the app with a fake native side.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { makeServices } from "../../app/compose";
import { SessionProvider, type AppServices } from "../../app/services";
import { App } from "../../app/App";
import { startLanguage } from "../../i18n/i18n";
import { ManualClock } from "../../lib/clock";
import type { ToolStatus } from "../../native/contract";
import type { FakeBridge } from "../../test/fakeBridge";
import { asBrowser, flush, installFakeBridge } from "../../test/setup";
import { loadViews } from "../../test/views";
import { orgId } from "../../session/orgId";

const USER = "u-1";
const status = (over: Partial<ToolStatus>): ToolStatus => ({
  id: "cursor",
  name: "Cursor",
  found: "/home/a/.cursor",
  config_path: "/home/a/.cursor/mcp.json",
  link: "absent",
  command: null,
  problem: null,
  ...over,
});

let services: AppServices;
let bridge: FakeBridge;
let statuses: ToolStatus[];
// The views load lazily in the app; loading them first keeps the waits below to what they test.
beforeAll(loadViews);

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("desktop.locale", "en");
  startLanguage();
  bridge = installFakeBridge();
  statuses = [
    status({ id: "claude-code", name: "Claude Code", link: "connected", command: "/usr/bin/mv" }),
    status({ id: "claude-desktop", name: "Claude Desktop", link: "other_copy", command: "/opt/old/mv" }),
    status({}),
    status({ id: "codex", name: "Codex", link: "unreadable", config_path: "/home/a/.codex/config.toml", problem: null }),
    status({ id: "vscode", name: "VS Code", found: null, config_path: "/home/a/.config/Code/User/mcp.json" }),
  ];
  bridge.command("aitools_status", () => statuses);
  bridge.command("computer_use_set_gate", () => null);
  bridge.command("computer_use_permissions", () => ({ platform: "other", screenRecording: "unavailable", accessibility: "unavailable" }));
  services = makeServices({ clock: new ManualClock(Date.parse("2026-05-01T12:00:00Z")) });
  render(
    <SessionProvider services={services}>
      <App />
    </SessionProvider>,
  );
  act(() =>
    services.session.update({
      phase: "signedIn",
      identity: {
        userUuid: USER,
        email: "ada@example.com",
        name: "Ada",
        organizationUuid: "o-1",
        org: orgId("o-1"),
        organizationName: "Org One",
      },
    }),
  );
});
afterEach(() => {
  cleanup();
  services.dispose();
  asBrowser();
});

describe("the ask dialog", () => {
  it("names the tool, its program and the organization; closing it denies", async () => {
    const answers: string[] = [];
    const ask = (client: string, program: string | null) =>
      services.aitools.asks
        .ask({
          key: `${client}|${program ?? ""}`,
          client,
          program,
          email: "ada@example.com",
          orgUuid: "o-1",
          orgName: "Org One",
        })
        .then((a) => answers.push(a));
    act(() => {
      void ask("claude-code", "/usr/bin/claude");
      void ask("mystery", null);
    });
    const dialog = await screen.findByRole("dialog", { name: "Allow Claude Code?" });
    expect(dialog.textContent).toContain("Claude Code wants to use Merovant as ada@example.com in Org One.");
    expect(dialog.textContent).toContain("Started by /usr/bin/claude (calls itself “claude-code”).");
    expect(dialog.textContent).toContain("It keeps acting in Org One, even if you switch organizations in this app.");
    expect(dialog.textContent).toContain("1 more tool is waiting to ask.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Allow" }));
    const next = await screen.findByRole("dialog", { name: "Allow mystery?" });
    expect(next.textContent).toContain("Started by an unknown program.");
    expect(next.textContent).not.toContain("waiting to ask");
    fireEvent.keyDown(next, { key: "Escape" });
    await flush();
    expect(answers).toEqual(["allowed", "denied"]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("Settings → AI tools", () => {
  async function open() {
    act(() => services.openSettings("ai-tools"));
    return await screen.findByRole("list", { name: "AI tools on this computer" });
  }

  it("lists the five tools with their status and the buttons each allows", async () => {
    const list = await open();
    await within(list).findByText("Connected to this app");
    const rows = within(list)
      .getAllByRole("listitem")
      .map((li) => li.textContent);
    expect(rows).toEqual([
      ">_Claude CodeConnected to this appDisconnect",
      "{ }Claude DesktopConnected to another copy of this app (/opt/old/mv)DisconnectUpdate",
      "{ }CursorInstalled · not connectedConnect",
      ">_CodexCan’t read /home/a/.codex/config.toml: unknown problemConnect",
      "{ }VS CodeNot found on this computerConnect",
    ]);
    const connects = within(list).getAllByRole("button", { name: "Connect" });
    expect(connects.map((b) => [(b as HTMLButtonElement).disabled, b.title])).toEqual([
      [false, ""],
      [true, "Fix or simplify /home/a/.codex/config.toml first (comments aren’t supported)."],
      [true, "VS Code isn’t installed on this computer."],
    ]);
  });

  it("the Access link closes the settings and opens the organization's page in the browser", async () => {
    const opened: string[] = [];
    bridge.plugin("plugin:opener|open_url", ({ url }) => (opened.push(String(url)), null));
    await open();
    fireEvent.click(screen.getByRole("button", { name: "Organization → Access" }));
    await screen.findByText("Opened Organization in Merovant in your browser.");
    expect(opened.map((u) => new URL(u).pathname)).toEqual(["/web/organization"]);
    expect(screen.queryByRole("list", { name: "AI tools on this computer" })).toBeNull();
  });

  it("a failed status read says why and offers to try again", async () => {
    bridge.command("aitools_status", () => {
      throw "Couldn't read the home folder.";
    });
    act(() => services.openSettings("ai-tools"));
    expect((await screen.findByRole("alert")).textContent).toContain("Couldn't read the home folder.");
    bridge.command("aitools_status", () => statuses);
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByText("Connected to this app")).toBeTruthy();
  });

  it("Connect previews the change with other entries' secrets hidden, then applies it once", async () => {
    bridge.command("aitools_preview", () => ({
      id: "cursor",
      config_path: "/home/a/.cursor/mcp.json",
      changes: true,
      backup_path: "/home/a/.cursor/mcp.json.bak",
      command: null,
      diff: '--- a\n+++ b\n@@ -1,3 +1,6 @@\n   "other": { "env": { "API_KEY": "abc123" } },\n+  "merovant": {\n+    "command": "/usr/bin/mv"\n',
    }));
    let applied = 0;
    bridge.command("aitools_apply", () => {
      applied++;
      return { id: "cursor", changed: true, backup_path: "/home/a/.cursor/mcp.json.bak", how: "edited" };
    });
    const list = await open();
    fireEvent.click((await within(list).findAllByRole("button", { name: "Connect" }))[0]);
    const dialog = await screen.findByRole("dialog", { name: "Connect Cursor" });
    expect(dialog.textContent).toContain(
      "Adds one entry, merovant, to /home/a/.cursor/mcp.json, so Cursor starts Merovant through this app.",
    );
    expect(dialog.textContent).toContain("The current file is kept as /home/a/.cursor/mcp.json.bak.");
    const diff = within(dialog).getByLabelText("Changes to the file");
    expect(diff.textContent).toContain('"API_KEY": "[redacted]"');
    expect(diff.textContent).not.toContain("abc123");
    expect([...diff.children].map((l) => l.className)).toHaveLength(6);
    fireEvent.click(within(dialog).getByRole("button", { name: "Connect" }));
    await flush();
    expect(applied).toBe(1);
    expect(screen.queryByRole("dialog", { name: "Connect Cursor" })).toBeNull();
    expect(services.toasts.get().map((t) => t.text)).toContain(
      "Cursor is connected. Restart it (or reload its MCP servers) to see Merovant.",
    );
  });

  it("a failed apply keeps the dialog and says what failed", async () => {
    bridge.command("aitools_preview", () => ({
      id: "claude-code",
      config_path: "/p",
      changes: true,
      backup_path: null,
      command: "claude mcp remove merovant",
      diff: "",
    }));
    bridge.command("aitools_apply", () => {
      throw "Couldn't write /p: No space left on device (os error 28)";
    });
    const list = await open();
    fireEvent.click((await within(list).findAllByRole("button", { name: "Disconnect" }))[0]);
    const dialog = await screen.findByRole("dialog", { name: "Disconnect Claude Code" });
    expect(dialog.textContent).toContain("Done with Claude Code’s own command: claude mcp remove merovant");
    expect(dialog.textContent).toContain("The file doesn’t exist yet; it will be created.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Disconnect" }));
    await flush();
    expect(screen.getByRole("dialog", { name: "Disconnect Claude Code" })).toBeTruthy();
    expect(services.toasts.get().at(-1)?.text).toBe("Claude Code: Couldn't write /p: No space left on device (os error 28)");
  });

  it("allowed tools are listed with their organization, and Revoke offers Undo", async () => {
    services.aitools.grants.put({
      key: "claude-code|/usr/bin/claude",
      client: "claude-code",
      program: "/usr/bin/claude",
      userUuid: USER,
      email: "ada@example.com",
      orgUuid: "o-1",
      org: orgId("o-1"),
      orgName: "Org One",
      grantedAt: "2026-05-01T11:00:00Z",
    });
    await open();
    const allowed = await screen.findByRole("region", { name: "Allowed tools" });
    const row = within(allowed).getByText("Claude Code").closest("li")!;
    expect(row.textContent).toContain("As ada@example.com in Org One · allowed 1 hour ago");
    fireEvent.click(within(row).getByRole("button", { name: "Revoke Claude Code" }));
    await flush();
    expect(services.aitools.grants.get()).toEqual([]);
    expect(screen.getByText("None yet. When a connected tool first calls Merovant, this app asks you to allow it.")).toBeTruthy();
    const toast = services.toasts.get().at(-1)!;
    expect(toast.text).toBe("Claude Code can no longer use Merovant. Its next call asks again.");
    act(() => toast.action!.run());
    await flush();
    expect(services.aitools.grants.get()).toHaveLength(1);
  });
});

describe("Settings → Computer use", () => {
  it("turning it on asks once; tools cannot be allowed while this computer can't do it", async () => {
    services.aitools.grants.put({
      key: "cursor|/opt/cursor",
      client: "cursor",
      program: "/opt/cursor",
      userUuid: USER,
      orgUuid: "o-1",
      org: orgId("o-1"),
      orgName: "Org One",
      grantedAt: "2026-05-01T11:00:00Z",
    });
    act(() => services.openSettings("computer-use"));
    const main = await screen.findByRole("switch", { name: "Computer use" });
    expect(main.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(main);
    const confirm = await screen.findByRole("alertdialog");
    expect(confirm.textContent).toContain("Allow Computer use on this computer? It is not available on this system yet.");
    fireEvent.click(within(confirm).getByRole("button", { name: "Allow" }));
    await flush();
    expect(main.getAttribute("aria-checked")).toBe("true");
    expect(services.aitools.computerUse.confirmed(USER)).toBe(true);
    const tool = screen.getByRole("switch", { name: "Cursor: Can use this computer" }) as HTMLButtonElement;
    expect(tool.disabled).toBe(true);
    expect(tool.title).toBe("Computer use on this computer is not available yet.");
    expect(screen.getByText("This computer", { selector: "h3" })).toBeTruthy();
    const epoch = services.aitools.computerUse.epoch;
    fireEvent.click(main);
    expect(main.getAttribute("aria-checked")).toBe("false");
    expect(services.aitools.computerUse.epoch).toBe(epoch + 1);
    // Confirmed before: on again without asking.
    fireEvent.click(main);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(main.getAttribute("aria-checked")).toBe("true");
  });

  it("without grants it points to the AI tools page", async () => {
    act(() => services.openSettings("computer-use"));
    fireEvent.click(await screen.findByRole("button", { name: "AI tools" }));
    expect(services.settings.get().page).toBe("ai-tools");
  });
});
