// @vitest-environment jsdom
// The board's failures come as a module of their own, with the first one the overview shows: a
// board that failed before it is here tells its failures once it comes.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SessionProvider, type AppServices } from "../../app/services";
import { emptyBoard } from "../../session/state";
import { freshEnglishPage } from "../../test/page";
import { until } from "../../test/harness";
import Overview from "./Overview";

const gate = vi.hoisted(() => {
  let open = () => {};
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { opened, open: () => open(), asked: false };
});
vi.mock("./BoardStatus", async (importOriginal) => {
  gate.asked = true;
  await gate.opened;
  return importOriginal();
});

let services: AppServices | null = null;
afterEach(() => {
  cleanup();
  services?.dispose();
});

describe("failures before the failures' module", () => {
  it("are told when it comes: a block's own, and the account that did not load", async () => {
    const s = freshEnglishPage();
    services = s;
    render(
      <SessionProvider services={s}>
        <Overview />
      </SessionProvider>,
    );
    act(() =>
      s.session.update({
        phase: "signedIn",
        identity: null,
        board: {
          ...emptyBoard(),
          loaded: ["Sessions", "Recent sessions", "Runner groups", "Executions"],
          errors: { "Runner groups": "down" },
          failureKinds: { "Runner groups": "offline" },
        },
      }),
    );
    await until(() => gate.asked);
    expect(screen.queryAllByRole("alert")).toEqual([]);
    gate.open();
    await until(() => screen.queryAllByRole("alert").length === 2);
    expect(screen.getAllByRole("alert").map((alert) => alert.textContent)).toEqual([
      "Couldn’t reach Merovant for the runner groups. Vistrel tries again every 15 seconds.",
      "Couldn’t load your account yet. Vistrel tries again every 15 seconds.Try now",
    ]);
  });
});
