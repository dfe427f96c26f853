import { describe, expect, it } from "vitest";
// @ts-expect-error plain JavaScript module without types
import { layerProblems } from "./check-layers.mjs";

const problems = (from: string, to: string): string[] =>
  layerProblems(
    new Map([
      [from, [to]],
      [to, []],
    ]),
  );

describe("layer check", () => {
  it.each([
    // Down, within a folder, the composition root reaching anything.
    ["features/board/Decisions.tsx", "session/board.ts", []],
    ["features/board/Decisions.tsx", "features/board/status.ts", []],
    ["features/board/Decisions.tsx", "ui/ListColumn.tsx", []],
    ["features/coding/SessionView.tsx", "services/services.tsx", []],
    ["app/compose.ts", "features/chats/chats.ts", []],
    ["main.tsx", "app/App.tsx", []],
    ["lib/toasts.ts", "native/index.ts", []],
    // The base features.
    ["features/chats/chats.ts", "features/navigation/navigation.ts", []],
    ["features/chats/chats.ts", "features/notifications/texts.ts", []],
    ["features/notifications/notifications.ts", "features/navigation/navigation.ts", []],
    ["features/navigation/navigation.ts", "features/notifications/texts.ts", ["feature navigation imports feature notifications"]],
    // Up and sideways.
    ["features/board/Overview.tsx", "app/services.tsx", ["features/ imports app/ above it"]],
    ["ui/Toasts.tsx", "app/services.tsx", ["ui/ imports app/ above it"]],
    ["services/services.tsx", "features/chats/chats.ts", ["services/ imports features/ above it"]],
    ["native/index.ts", "lib/text.ts", ["native/ imports lib/ above it"]],
    ["i18n/locale.ts", "features/chats/messages.ts", ["i18n/ imports features/ above it"]],
    ["features/coding/SessionView.tsx", "features/assistant/Markdown.tsx", ["feature coding imports feature assistant"]],
    ["features/settings/About.tsx", "features/updates/updater.ts", ["feature settings imports feature updates"]],
    // Test code.
    ["features/board/board.test.tsx", "app/App.tsx", []],
    ["features/board/board.test.tsx", "test/page.ts", []],
    ["test/page.ts", "features/chats/chats.ts", []],
    ["features/computer/page.test.tsx", "features/assistant/test/harness.ts", ["feature computer imports feature assistant"]],
    ["features/board/Overview.tsx", "test/page.ts", ["code imports test code"]],
    ["features/board/Overview.tsx", "features/board/test/fixture.ts", ["code imports test code"]],
    ["extra/thing.ts", "lib/text.ts", ["extra/ is in no layer"]],
  ])("%s → %s", (from, to, expected) => {
    expect(problems(from, to)).toEqual(expected.map((p) => `${from} → ${to}: ${p}`));
  });

  it("admits the listed exception and nothing beside it", () => {
    expect(problems("i18n/catalogs.ts", "features/chats/messages.ts")).toEqual([]);
    expect(problems("i18n/i18n.ts", "features/chats/messages.ts")).toHaveLength(1);
  });

  it("finds a circle, even of type imports inside one folder", () => {
    const graph = new Map([
      ["features/assistant/assistant.ts", ["features/assistant/conversation.ts", "lib/store.ts"]],
      ["features/assistant/conversation.ts", ["features/assistant/assistant.ts"]],
      ["lib/store.ts", []],
      ["lib/self.ts", ["lib/self.ts"]],
    ]);
    expect(layerProblems(graph)).toEqual([
      "a circle of 1 files: lib/self.ts",
      "a circle of 2 files: features/assistant/assistant.ts, features/assistant/conversation.ts",
    ]);
  });
});
