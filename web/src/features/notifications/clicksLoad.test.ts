// @vitest-environment jsdom
// Where a clicked notification leads comes as a module of its own, with the first click: the
// clicks before it is here are routed when it comes, in their order.
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeCore } from "../../app/core";
import { composeFirst, type FirstServices } from "../../app/composeFirst";
import type { BaseServices } from "../../services/services";
import { ManualClock } from "../../lib/clock";
import { emptyBoard } from "../../session/state";
import { orgId } from "../../session/orgId";
import { installFakeBridge } from "../../test/setup";
import { decision } from "./test/decision";

const gate = vi.hoisted(() => {
  let open = () => {};
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { opened, open: () => open(), asked: false };
});
vi.mock("./clicks", async (importOriginal) => {
  gate.asked = true;
  await gate.opened;
  return importOriginal();
});

const until = (ready: () => boolean) => vi.waitUntil(ready, { timeout: 60_000, interval: 5 });

const ends: (() => void)[] = [];
afterEach(() => {
  for (const end of ends.splice(0)) end();
  localStorage.clear();
});

describe("clicks before the routing", () => {
  it("are routed when it comes, in their order", async () => {
    const bridge = installFakeBridge();
    bridge.command("set_attention_count", () => null);
    bridge.command("set_tray_items", () => null);
    const first = composeFirst(makeCore<BaseServices, FirstServices>({ clock: new ManualClock() }));
    ends.push(() => first.dispose());
    first.session.update({
      phase: "signedIn",
      board: { ...emptyBoard(), decisions: [decision("d1")] },
      identity: { userUuid: "u", email: "e", name: "n", organizationUuid: "o", org: orgId("o"), organizationName: "O" },
    });
    first.navigation.selectSection("activity");
    first.notifications.routeNotificationClick("d1");
    first.notifications.routeNotificationClick("decisions-summary");
    await until(() => gate.asked);
    expect(first.view.get()).toMatchObject({ section: "activity", target: null });
    gate.open();
    await until(() => first.view.get().section === "decisions");
    // The later click, to the list, came after the one to its decision.
    expect(first.view.get()).toMatchObject({ section: "decisions", target: null });
  });
});
