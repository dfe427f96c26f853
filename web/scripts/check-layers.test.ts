import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
// @ts-expect-error plain JavaScript module without types
import { checkLayers, layerProblems, LAYERS } from "./check-layers.mjs";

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

  it("admits a listed exception and nothing beside it, and refuses one that admits nothing", () => {
    const allowed = [{ from: "i18n/catalogs.ts", to: "features/" }];
    const graph = (from: string, to: string) =>
      new Map([
        [from, [to]],
        [to, []],
      ]);
    expect(layerProblems(graph("i18n/catalogs.ts", "features/chats/messages.ts"), { allowed })).toEqual([]);
    expect(layerProblems(graph("i18n/i18n.ts", "features/chats/messages.ts"), { allowed })).toEqual([
      "an exception that admits nothing: i18n/catalogs.ts → features/",
      "i18n/i18n.ts → features/chats/messages.ts: i18n/ imports features/ above it",
    ]);
    // An arrow the layers admit anyway does not keep an exception alive.
    expect(layerProblems(graph("i18n/catalogs.ts", "lib/text.ts"), { allowed })).toEqual([
      "an exception that admits nothing: i18n/catalogs.ts → features/",
    ]);
  });

  it("is the layer list the README gives, top first", () => {
    const readme = readFileSync(new URL("../README.md", import.meta.url), "utf8");
    const list = readme.split("## Layout of `src/`")[1].split("\n## ")[0];
    const named = [...list.matchAll(/^- `([a-z0-9]+)\//gm)].map((m) => m[1]).filter((l) => l !== "test");
    expect(named).toEqual(["app", "features", "ui", "services", "session", "i18n", "lib", "native", "config"]);
    expect([...LAYERS].reverse()).toEqual(named);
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

  it("fails on a module of the page that nothing the page loads reaches", () => {
    const web = mkdtempSync(path.join(tmpdir(), "layers-"));
    const put = (file: string, text: string) => {
      mkdirSync(path.dirname(path.join(web, file)), { recursive: true });
      writeFileSync(path.join(web, file), text);
    };
    const check = () => {
      const run = spawnSync(process.execPath, [fileURLToPath(new URL("./check-layers.mjs", import.meta.url)), path.join(web, "src")], {
        encoding: "utf8",
      });
      return { status: run.status, errors: run.stderr.trim().split("\n").filter(Boolean) };
    };
    try {
      put("index.html", '<script type="module" src="/src/main.tsx"></script><script type="module" src="/src/boot.ts"></script>');
      put("src/main.tsx", 'import { App } from "./app/App";\nApp();\n');
      put("src/boot.ts", "export {};\n");
      put("src/app/App.tsx", 'import { start } from "../lib/work";\nexport const App = () => start();\n');
      put("src/lib/work.ts", 'export const start = () => new Worker(new URL("./job.worker.ts", import.meta.url), { type: "module" });\n');
      put("src/lib/job.worker.ts", 'import { step } from "./step";\nstep();\n');
      put("src/lib/step.ts", "export const step = () => {};\n");
      put("src/vite-env.d.ts", "declare const x: number;\n");
      put("src/test/fixture.ts", 'export { step } from "../lib/step";\n');
      put("src/lib/work.test.ts", 'import "../test/fixture";\n');
      // The clean tree in this process (starting the checker loads TypeScript, seconds on a busy
      // machine); the planted one through the command, its status and its complaints.
      expect(checkLayers(path.join(web, "src")).problems).toEqual([]);

      // Planted: a module nothing imports, one only it imports, and one only a test imports.
      put("src/lib/unused.ts", 'import { only } from "./onlyUnused";\nexport const unused = only;\n');
      put("src/lib/onlyUnused.ts", "export const only = 1;\n");
      put("src/lib/onlyTested.ts", "export const tested = 1;\n");
      put("src/lib/work.test.ts", 'import "./onlyTested";\nimport "../test/fixture";\n');
      expect(check()).toEqual({
        status: 1,
        errors: [
          "lib/onlyTested.ts: nothing the page loads imports it",
          "lib/onlyUnused.ts: nothing the page loads imports it",
          "lib/unused.ts: nothing the page loads imports it",
        ],
      });
    } finally {
      rmSync(web, { recursive: true, force: true });
    }
  });
});
