// @vitest-environment jsdom
// The decisions' announcing comes as a module of its own, with the first board that read them:
// the boards that changed before it is here are announced when it comes, in their order.
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeCore } from "../../app/core";
import { composeFirst, type FirstServices } from "../../app/composeFirst";
import type { BaseServices } from "../../services/services";
import { ManualClock } from "../../lib/clock";
import { emptyBoard } from "../../session/state";
import { orgId } from "../../session/orgId";
import type { Decision } from "../../session/board";
import { installFakeBridge } from "../../test/setup";
import { decision } from "./test/decision";

const gate = vi.hoisted(() => {
  let open = () => {};
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { opened, open: () => open(), asked: false };
});
vi.mock("./decisions", async (importOriginal) => {
  gate.asked = true;
  await gate.opened;
  return importOriginal();
});

// Waits as the harness's `until` does (its module brings the announcements of the other
// features, and with them the module held back here).
const until = (ready: () => boolean) => vi.waitUntil(ready, { timeout: 60_000, interval: 5 });

const ends: (() => void)[] = [];
afterEach(() => {
  for (const end of ends.splice(0)) end();
  localStorage.clear();
});

describe("boards before the decisions' announcing", () => {
  it("are announced when it comes, in their order, each decision once", async () => {
    const bridge = installFakeBridge();
    const shown: unknown[] = [];
    bridge.command("notify", (args) => (shown.push(args), null));
    bridge.command("set_attention_count", () => null);
    bridge.command("set_tray_items", () => null);
    const first = composeFirst(makeCore<BaseServices, FirstServices>({ clock: new ManualClock() }));
    ends.push(() => first.dispose());
    const board = (decisions: Decision[]) => {
      first.session.update({
        phase: "signedIn",
        board: { ...emptyBoard(), decisions, decisionsFresh: true },
        identity: { userUuid: "u", email: "e", name: "n", organizationUuid: "o", org: orgId("o"), organizationName: "O" },
      });
      first.notifications.parts.boardChanged!(first.session);
    };
    board([decision("one")]);
    board([decision("one"), decision("two")]);
    await until(() => gate.asked);
    expect(shown).toEqual([]);
    gate.open();
    await until(() => shown.length === 2);
    expect(shown).toEqual([
      { id: "one", title: "Decision needed · Actor one", body: "Headline one" },
      { id: "two", title: "Decision needed · Actor two", body: "Headline two" },
    ]);
  });
});
