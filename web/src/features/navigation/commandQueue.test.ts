// @vitest-environment jsdom
// The command table comes as a module of its own, at the first command or once the page is idle:
// the commands run before it is here, and those features added, run when it comes, in order.
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeCore } from "../../app/core";
import { composeFirst, type FirstServices } from "../../app/composeFirst";
import type { BaseServices } from "../../services/services";
import { ManualClock } from "../../lib/clock";
import { until } from "../../test/harness";
import { CommandQueue } from "./commandQueue";
import type { CommandDeps } from "./commands";

const gate = vi.hoisted(() => {
  let open = () => {};
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { opened, open: () => open(), asked: false };
});
vi.mock("./commands", async (importOriginal) => {
  gate.asked = true;
  await gate.opened;
  return importOriginal();
});

const ends: (() => void)[] = [];
afterEach(() => {
  for (const end of ends.splice(0)) end();
  localStorage.clear();
});

describe("commands before the table's module", () => {
  it("run when it comes, in their order, a feature's own among them", async () => {
    const first = composeFirst(makeCore<BaseServices, FirstServices>({ clock: new ManualClock() }));
    ends.push(() => first.dispose());
    const ran: string[] = [];
    first.commands.add("probe", () => ran.push(`probe with the sidebar ${first.sidebar.get().mode}`));
    first.commands.run("toggle-sidebar");
    first.commands.run("probe");
    first.commands.run("go-decisions");
    await until(() => gate.asked);
    expect(first.sidebar.get().mode).toBe("full");
    expect(ran).toEqual([]);
    gate.open();
    await until(() => first.view.get().section === "decisions");
    expect(ran).toEqual(["probe with the sidebar hidden"]);
    expect(first.sidebar.get().mode).toBe("hidden");
    // Here now: a command runs at once.
    first.commands.run("toggle-sidebar");
    expect(first.sidebar.get().mode).toBe("full");
  });
});

describe("a table that did not load", () => {
  it("is asked for again at the next command, which runs after those still waiting", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const ran: string[] = [];
    let loads = 0;
    // A table that runs what it is asked by the id, whatever the id.
    const table = {
      AppCommands: class {
        add() {}
        run(id: string) {
          ran.push(id);
        }
      },
    } as unknown as typeof import("./commands");
    const queue = new CommandQueue({} as CommandDeps, () =>
      ++loads === 1 ? Promise.reject(new Error("offline")) : Promise.resolve(table),
    );
    queue.run("first");
    await until(() => errors.mock.calls.length > 0);
    expect(ran).toEqual([]);
    queue.run("second");
    await until(() => ran.length === 2);
    expect(ran).toEqual(["first", "second"]);
    expect(loads).toBe(2);
    errors.mockRestore();
  });
});
