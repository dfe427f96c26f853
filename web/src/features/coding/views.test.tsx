// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { makeServices } from "../../app/compose";
import { SessionProvider, type AppServices } from "../../app/services";
import { startLanguage } from "../../i18n/i18n";
import { ManualClock } from "../../lib/clock";
import { cachedDataCleared } from "../../lib/persisted";
import { installFakeBridge, flush } from "../../test/setup";
import type { FakeBridge } from "../../test/fakeBridge";
import { ViewHost } from "../../app/ViewHost";
import { FakeAcp, readyAgent } from "./test/fakeAcp";
import { StaleError } from "../../session/orgSession";
import { loadViews } from "../../test/views";

let services: AppServices;
let acp: FakeAcp;
let bridge: FakeBridge;
let folder: string | null;

// The views load lazily in the app; loading them first keeps the waits below to what they test.
beforeAll(loadViews);

beforeEach(() => {
  localStorage.clear();
  cachedDataCleared.emit();
  localStorage.setItem("desktop.locale", "en");
  startLanguage();
  bridge = installFakeBridge();
  folder = "/home/me/projects/shop";
  bridge.plugin("plugin:dialog|open", () => folder);
  bridge.command("local_engine_status", () => ({
    os: "linux",
    arch: "x86_64",
    needs_vm: false,
    lima: null,
    vm: null,
    other_engines: [{ id: "claude-code", label: "Claude Code", tool: { path: "/usr/bin/claude", version: "2.1.4" } }],
  }));
  acp = new FakeAcp();
  acp.engineList = [
    { id: "claude-code", label: "Claude Code", installed: true, launchable: true },
    { id: "codex", label: "Codex", installed: true, launchable: false },
    { id: "cursor", label: "Cursor", installed: false, launchable: false },
  ];
  services = makeServices({ clock: new ManualClock(), coding: { native: acp, desktop: () => true, hasFocus: () => true } });
  services.navigation.selectSection("agents");
});
afterEach(() => {
  cleanup();
  services.dispose();
});

const renderView = () =>
  render(
    <SessionProvider services={services}>
      <ViewHost />
    </SessionProvider>,
  );

describe("coding tools", () => {
  it("lists the engines with what they need and starts one in a chosen folder", async () => {
    renderView();
    expect(await screen.findByText("Coding tools on this computer")).toBeTruthy();
    expect(await screen.findByText("2.1.4")).toBeTruthy();
    expect(screen.getByText("needs Node.js (npx)")).toBeTruthy();
    expect(screen.getByText("not installed")).toBeTruthy();
    const starts = screen.getAllByRole("button", { name: /Start/ });
    expect(starts.map((b) => [(b as HTMLButtonElement).disabled, b.title])).toEqual([
      [false, ""],
      [true, "Needs Node.js (npx) on this computer"],
      [true, "Cursor is not installed on this computer"],
    ]);
    acp.auto = readyAgent();
    await act(async () => {
      fireEvent.click(starts[0]);
      await flush();
    });
    expect(bridge.callsOf("plugin:dialog|open")[0].args).toEqual({
      options: { directory: true, multiple: false, title: "Choose the folder Claude Code works in" },
    });
    expect(services.view.get().target).toEqual({ kind: "agent", id: "local:h1" });
    expect(await screen.findByRole("heading", { name: /Claude Code · shop/ })).toBeTruthy();
    const list = screen.getByRole("listbox", { name: "Local sessions" });
    expect(within(list).getByText("ready")).toBeTruthy();
  });

  it("a start that fails shows why", async () => {
    acp.startError = "That folder doesn't exist.";
    renderView();
    const start = (await screen.findAllByRole("button", { name: /Start/ }))[0];
    await act(async () => {
      fireEvent.click(start);
      await flush();
    });
    expect(screen.getByRole("alert").textContent).toBe("Couldn’t start it.That folder doesn't exist.");
    expect(services.coding.sessions.get().sessions).toEqual([]);
  });
  it("a tool without a known version reads installed; a start waits for its folder, starts nothing without one, and clears an earlier failure", async () => {
    acp.engineList[1] = { id: "codex", label: "Codex", installed: true, launchable: true };
    bridge.command("local_engine_status", () => ({
      os: "linux",
      arch: "x86_64",
      needs_vm: false,
      lima: null,
      vm: null,
      other_engines: [
        { id: "claude-code", label: "Claude Code", tool: { path: "/usr/bin/claude", version: "2.1.4" } },
        { id: "codex", label: "Codex", tool: null },
      ],
    }));
    acp.startError = "That folder doesn't exist.";
    renderView();
    expect(await screen.findByText("2.1.4")).toBeTruthy();
    expect(screen.getByText("installed")).toBeTruthy();
    const starts = screen.getAllByRole("button", { name: /Start/ }) as HTMLButtonElement[];
    await act(async () => {
      fireEvent.click(starts[0]);
      await flush();
    });
    expect(screen.getByRole("alert").textContent).toBe("Couldn’t start it.That folder doesn't exist.");
    acp.startError = null;
    let choose: (chosen: string | null) => void = () => {};
    bridge.plugin("plugin:dialog|open", () => new Promise<string | null>((resolve) => (choose = resolve)));
    await act(async () => {
      fireEvent.click(starts[1]);
      await flush();
    });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(starts.map((b) => [b.textContent!.trim(), b.disabled])).toEqual([
      ["▶ Start", true],
      ["Starting…", true],
      ["▶ Start", true],
    ]);
    await act(async () => {
      choose(null);
      await flush();
    });
    expect(acp.handles).toBe(0);
    expect(services.coding.sessions.get().sessions).toEqual([]);
    expect(starts.map((b) => [b.textContent!.trim(), b.disabled])).toEqual([
      ["▶ Start", false],
      ["▶ Start", false],
      ["▶ Start", true],
    ]);
  });

  it("with no coding tools found, the page stops waiting and says so", async () => {
    let answer = () => {};
    acp.engines = () => new Promise((resolve) => (answer = () => resolve([])));
    renderView();
    // Until the look ends the page waits rather than saying there are none.
    await screen.findByRole("heading", { name: "Coding tools" });
    expect(screen.queryByText("Open the desktop app to use local coding tools.")).toBeNull();
    await act(async () => answer());
    expect(await screen.findByText("Open the desktop app to use local coding tools.")).toBeTruthy();
  });
});

describe("a session", () => {
  async function openSession() {
    acp.auto = readyAgent();
    const handle = await services.coding.sessions.start(acp.engineList[0], "/home/me/shop");
    services.coding.select(`local:${handle}`);
    renderView();
    await screen.findByRole("heading", { name: /Claude Code · shop/ });
    return handle;
  }

  it("Enter sends, except while composing or with Shift; the turn can be stopped", async () => {
    const handle = await openSession();
    const box = screen.getByRole("textbox", { name: "Prompt" }) as HTMLTextAreaElement;
    expect(box.placeholder).toBe("Ask Claude Code to do something in shop");
    fireEvent.change(box, { target: { value: "  Add a test  " } });
    fireEvent.keyDown(box, { key: "Enter", isComposing: true });
    fireEvent.keyDown(box, { key: "Enter", shiftKey: true });
    expect(acp.requests("session/prompt")).toHaveLength(0);
    act(() => void fireEvent.keyDown(box, { key: "Enter" }));
    expect(acp.requests("session/prompt")[0].message.params).toEqual({ sessionId: "s1", prompt: [{ type: "text", text: "Add a test" }] });
    expect(box.value).toBe("");
    expect(box.disabled).toBe(true);
    expect(screen.getByText("Working…", { selector: "p" })).toBeTruthy();
    // Nothing is sent while working.
    fireEvent.keyDown(box, { key: "Enter" });
    expect(acp.requests("session/prompt")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: /Stop this turn/ }));
    expect(acp.sent.at(-1)!.message.method).toBe("session/cancel");
    await act(async () => {
      acp.agent(handle, { jsonrpc: "2.0", id: acp.requests("session/prompt")[0].message.id, result: { stopReason: "cancelled" } });
      await flush();
    });
    expect(screen.getByText("Stopped.")).toBeTruthy();
    expect(box.disabled).toBe(false);
  });

  it("a blank prompt or a key other than a plain Enter sends nothing; the box says why it is off", async () => {
    const handle = await openSession();
    const box = screen.getByRole("textbox", { name: "Prompt" }) as HTMLTextAreaElement;
    const send = () => screen.getByRole("button", { name: "Send" }) as HTMLButtonElement;
    expect([box.value, send().disabled]).toEqual(["", true]);
    fireEvent.change(box, { target: { value: "   " } });
    expect(send().disabled).toBe(true);
    fireEvent.keyDown(box, { key: "Enter" });
    fireEvent.change(box, { target: { value: "Run the tests" } });
    expect(send().disabled).toBe(false);
    // An input method's own Enter, Shift+Enter and other keys keep their default (a new line, a letter).
    expect(fireEvent.keyDown(box, { key: "Enter", keyCode: 229 })).toBe(true);
    expect(fireEvent.keyDown(box, { key: "Enter", shiftKey: true })).toBe(true);
    expect(fireEvent.keyDown(box, { key: "a" })).toBe(true);
    expect(acp.requests("session/prompt")).toHaveLength(0);
    let kept = true;
    act(() => void (kept = fireEvent.keyDown(box, { key: "Enter" })));
    expect(kept).toBe(false);
    expect(acp.requests("session/prompt")).toHaveLength(1);
    expect(box.placeholder).toBe("Working… you can stop it with the button.");
    // A working session can be ended too.
    expect(screen.getByRole("button", { name: "End session" })).toBeTruthy();
    await act(async () => {
      acp.exit(handle, 0);
      await flush();
    });
    expect(box.placeholder).toBe("This session is not running.");
    expect(box.disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Send" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("the transcript follows its end as items come and as the last one grows", async () => {
    const handle = await openSession();
    const transcript = document.querySelector<HTMLElement>("[aria-live=polite]")!;
    let height = 300;
    Object.defineProperty(transcript, "scrollHeight", { configurable: true, get: () => height });
    transcript.scrollTop = 0;
    height = 400;
    act(() => acp.update(handle, { sessionUpdate: "agent_message_chunk", content: { type: "text", text: "Reading" } }));
    expect(transcript.scrollTop).toBe(400);
    height = 480;
    act(() => acp.update(handle, { sessionUpdate: "agent_message_chunk", content: { type: "text", text: " the tests" } }));
    expect(screen.getByText("Reading the tests")).toBeTruthy();
    expect(transcript.scrollTop).toBe(480);
  });

  it("shows a permission with its options and the choice once made", async () => {
    const handle = await openSession();
    act(() =>
      acp.agent(handle, {
        jsonrpc: "2.0",
        id: 40,
        method: "session/request_permission",
        params: {
          toolCall: { title: "Run npm test" },
          options: [
            { optionId: "a", name: "Allow once", kind: "allow_once" },
            { optionId: "aa", name: "Always", kind: "allow_always" },
            { optionId: "r", name: "Reject", kind: "reject_once" },
          ],
        },
      }),
    );
    expect(within(screen.getByRole("listbox")).getByText("needs your OK")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Allow once" }).className).toContain("primary");
    expect(screen.getByRole("button", { name: "Reject" }).className).toContain("danger");
    act(() => fireEvent.click(screen.getByRole("button", { name: "Always" })));
    expect(screen.getByText("You chose: Always")).toBeTruthy();
    expect(acp.sent.at(-1)!.message).toEqual({ jsonrpc: "2.0", id: 40, result: { outcome: { outcome: "selected", optionId: "aa" } } });
  });

  it("ending asks first; an ended session can be removed; a gone one says so", async () => {
    const handle = await openSession();
    fireEvent.click(screen.getByRole("button", { name: "End session" }));
    expect(screen.getByText("End this Claude Code session? Changes it already made in the folder stay.")).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "End" }));
      await flush();
    });
    expect(acp.stopped).toEqual([handle]);
    expect(screen.getByText("Session ended.")).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Remove from list" }));
      await flush();
    });
    expect(services.view.get().target).toEqual({ kind: "agent", id: "machine" });
    act(() => services.coding.select(`local:${handle}`));
    expect(screen.getByText("Session closed")).toBeTruthy();
  });

  it("a clicked notification opens the session", async () => {
    const handle = await openSession();
    act(() => services.navigation.selectSection("overview"));
    act(() => services.notifications.routeNotificationClick(`acp:${handle}`));
    expect(services.view.get()).toMatchObject({ mode: "staff", target: { kind: "agent", id: `local:${handle}` } });
  });
});

describe("local agents on the coding tools page", () => {
  const BINDING = {
    actorUuid: "actor-1",
    actorName: "claude-code-on-thinkpad",
    configUuid: "config-1",
    engineId: "claude-code",
    folder: "/home/me/shop",
    enabled: true,
  };

  it("approving changes automatically is off until the person confirms what it allows", async () => {
    localStorage.setItem("local-engines.none", JSON.stringify([BINDING]));
    renderView();
    expect(await screen.findByText("claude-code-on-thinkpad")).toBeTruthy();
    const auto = screen.getByRole("switch", { name: "Approve changes automatically" }) as HTMLInputElement;
    expect(auto.checked).toBe(false);
    fireEvent.click(auto);
    expect(
      screen.getByText(
        /Tasks anyone in your organization queues for claude-code-on-thinkpad will run in \/home\/me\/shop without asking you first/,
      ),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(services.localAgents.get().bindings[0].autoApprove).toBeUndefined();
    fireEvent.click(auto);
    fireEvent.click(screen.getByRole("button", { name: "Turn on" }));
    expect(services.localAgents.get().bindings[0].autoApprove).toBe(true);
    expect((screen.getByRole("switch", { name: "Approve changes automatically" }) as HTMLInputElement).checked).toBe(true);
    // Turning it off needs no question.
    fireEvent.click(screen.getByRole("switch", { name: "Approve changes automatically" }));
    expect(services.localAgents.get().bindings[0].autoApprove).toBe(false);
    expect((screen.getByRole("button", { name: /Queue/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("a task that can't be queued says what failed and what to do", async () => {
    localStorage.setItem("local-engines.none", JSON.stringify([BINDING]));
    renderView();
    fireEvent.change(await screen.findByRole("textbox", { name: "Task" }), { target: { value: "Fix the build" } });
    fireEvent.click(screen.getByRole("button", { name: "Queue" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn’t queue the task: Sign in to Merovant first.");
  });

  it("an engine without agents offers to make one", async () => {
    renderView();
    // Below each installed engine, also one that cannot start yet.
    expect(await screen.findAllByRole("button", { name: /Make it a Merovant agent…/ })).toHaveLength(2);
  });

  it("making an agent asks for its folder: a choice not made makes none, a failure says why, the next try clears it", async () => {
    renderView();
    const make = (await screen.findAllByRole("button", { name: /Make it a Merovant agent…/ }))[0] as HTMLButtonElement;
    folder = null;
    await act(async () => {
      fireEvent.click(make);
      await flush();
    });
    expect(bridge.callsOf("plugin:dialog|open").at(-1)!.args).toEqual({
      options: { directory: true, multiple: false, title: "Folder Claude Code works in for Merovant tasks" },
    });
    expect(screen.queryByRole("alert")).toBeNull();
    // Not signed in to an organization: the making fails and says why.
    folder = "/home/me/shop";
    await act(async () => {
      fireEvent.click(make);
      await flush();
    });
    expect(screen.getByRole("alert").textContent).toBe("Couldn’t make the agent: Sign in to Merovant first.");
    // While the next try runs the button waits, and the old failure is gone.
    const made: [string, string][] = [];
    let finish = () => {};
    services.localAgents.create = (engine, where) => {
      made.push([engine.id, where]);
      return new Promise((resolve) => (finish = () => resolve(BINDING)));
    };
    await act(async () => {
      fireEvent.click(make);
      await flush();
    });
    expect(made).toEqual([["claude-code", "/home/me/shop"]]);
    expect(make.disabled).toBe(true);
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => {
      finish();
      await flush();
    });
    expect(make.disabled).toBe(false);
    // An answer for an organization the window has left says nothing.
    services.localAgents.create = () => Promise.reject(new StaleError());
    await act(async () => {
      fireEvent.click(make);
      await flush();
    });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(make.disabled).toBe(false);
  });

  it("a queued task goes to the agent trimmed, empties the field and says when it is picked up; a blank one is not sent", async () => {
    localStorage.setItem("local-engines.none", JSON.stringify([BINDING]));
    const queued: [string, string][] = [];
    services.localAgents.invoke = async (actor, task) => void queued.push([actor, task]);
    renderView();
    const field = (await screen.findByRole("textbox", { name: "Task" })) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "  " } });
    await act(async () => {
      fireEvent.submit(field.form!);
      await flush();
    });
    expect(queued).toEqual([]);
    fireEvent.change(field, { target: { value: "  Fix the build  " } });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Queue" }));
      await flush();
    });
    expect(queued).toEqual([["actor-1", "Fix the build"]]);
    expect(field.value).toBe("");
    expect(services.toasts.get().map((t) => [t.kind, t.text])).toEqual([
      ["success", "Queued in Merovant. This computer picks it up within 30 seconds."],
    ]);
  });
});
