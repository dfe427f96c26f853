// The web interface's own fake Merovant platform (web/src/test/fakePlatform.ts), loaded into
// node's test runner: esbuild (from the web interface's packages) bundles it with its websocket
// package into one CommonJS file in a temporary folder, which is then required.
//
//   const { FakePlatform, fakeJwt } = await loadFakePlatform();
//   const platform = await servePlatform(new FakePlatform());
//   // With the assistant's and the Home surface's workflows and streams:
//   const { FakePlatform, FakeZan, FakeSurface } = await loadWebModule("src/test/fakeZan.ts");
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "../../web");

// Starts `platform` on a free port and points the program the test starts next at it: the test
// build's page talks to that origin, and the page's HTTP scope admits it and the `also` origins.
export async function servePlatform(platform, { also = [] } = {}) {
  await platform.start();
  process.env.VISTREL_TEST_PLATFORM = platform.origin;
  process.env.VISTREL_TEST_HTTP_SCOPE = [platform.origin, ...also].map((origin) => `${origin}/*`).join(" ");
  return platform;
}

export async function loadFakePlatform() {
  return loadWebModule("src/test/fakePlatform.ts");
}

// Any of the web interface's own modules for node (its test fakes), bundled the same way.
export async function loadWebModule(entry) {
  const webRequire = createRequire(path.join(web, "package.json"));
  const esbuild = webRequire("esbuild");
  const out = mkdtempSync(path.join(tmpdir(), "vistrel-web-module-"));
  try {
    const file = path.join(out, "module.cjs");
    await esbuild.build({
      entryPoints: [path.join(web, entry)],
      bundle: true,
      platform: "node",
      format: "cjs",
      target: "node20",
      outfile: file,
      logLevel: "error",
    });
    return createRequire(import.meta.url)(file);
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

// The workflows a signed-in window reads as it starts: its board, its organizations and the
// person's conversations with ZAN.
export const SIGNED_IN_WORKFLOWS = [
  "staff.get-active-pipelines", "data.agents.list-sessions", "data.runner.list-groups", "data.runner.list-executions",
  "identity.membership.query-by-user", "identity.user.whoami", "data.chat.conversations.list",
];

// Answers each of `types` (those a signed-in window reads by default) with an empty state.
export function answerEmpty(platform, types = SIGNED_IN_WORKFLOWS) {
  for (const type of types) platform.workflow(type, () => ({ is_terminal: true, state_data: {} }));
}
