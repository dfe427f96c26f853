// Debian's Chromium driven over its protocol; never a downloaded browser.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { FakeBridge } from "../src/test/fakeBridge";
import { BRIDGE_GLOBAL } from "../src/native/bridge";

export const CHROMIUM = "/usr/bin/chromium";
const ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

export async function launch(): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), "vistrel-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ARGS,
    viewport: { width: 960, height: 600 },
    timeout: 60_000,
  });
  // Every wait for the page (a locator, a load) has the one generous bound.
  context.setDefaultTimeout(60_000);
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Everything the page reports that suggests the policy refused something. */
export function watchConsole(page: Page): string[] {
  const problems: string[] = [];
  page.on("console", (m) => {
    if (m.type() === "error" || /Content Security Policy/i.test(m.text())) problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(e.message));
  return problems;
}

/**
 * Puts the fake native side behind the page: the page gets a bridge object whose calls go to
 * `bridge` in this process, and whose callbacks (events, channels) come back into the page.
 */
export async function installFakeBridge(page: Page, bridge: FakeBridge): Promise<void> {
  await page.exposeBinding("__vistrelFakeInvoke", async (_source, cmd: string, args: unknown, headers?: Record<string, string>) => {
    const a =
      args && typeof args === "object" && "__bytes" in (args as object) ? Uint8Array.from((args as { __bytes: number[] }).__bytes) : args;
    try {
      return { ok: await bridge.invoke(cmd, a, headers ? { headers } : undefined) };
    } catch (error) {
      return { err: error instanceof Error ? error.message : error };
    }
  });
  bridge.callbackSink = (id, payload) =>
    void page.evaluate(([i, p]) => (window as any).__vistrelFakeCallbacks?.get(i)?.(p), [id, payload] as const).catch(() => {});
  await page.addInitScript((globalName: string) => {
    const callbacks = new Map<number, (p: unknown) => void>();
    let next = 1_000_000;
    (window as any).__vistrelFakeCallbacks = callbacks;
    (window as any)[globalName] = {
      async invoke(cmd: string, args: unknown, options?: { headers?: Record<string, string> }) {
        const sent = args instanceof Uint8Array ? { __bytes: Array.from(args) } : JSON.parse(JSON.stringify(args ?? {}));
        const answer = await (window as any).__vistrelFakeInvoke(cmd, sent, options?.headers);
        if ("err" in answer) throw answer.err;
        return answer.ok;
      },
      transformCallback(callback: (p: unknown) => void) {
        const id = next++;
        callbacks.set(id, callback);
        return id;
      },
      unregisterCallback(id: number) {
        callbacks.delete(id);
      },
    };
  }, BRIDGE_GLOBAL);
}
