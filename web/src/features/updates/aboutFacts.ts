// What the About page reads: this program's version, the framework and the system, the update
// check, and the data this app keeps in the page's storage, with clearing it.
import { useCallback, useEffect, useState } from "react";
import { useUpdates } from "./context";
import { useI18n, type MessageKey } from "../../i18n/i18n";
import { errorText, isDesktopApp, osFacts, plugin } from "../../native";
import { clearCachedData, readInventory, type Inventory } from "../../lib/cachedData";
import { nativeUpdaterHost, type UpdaterHost } from "./updater";
import { isNewer } from "./version";

/** The About page's "Install and restart": check, install without progress display, restart. */
export async function installFromAbout(
  toast: { info: (t: string) => void; error: (t: string) => void },
  t: (key: "about.install.none" | "about.install.failed", values?: { error: string }) => string,
  host: UpdaterHost = nativeUpdaterHost,
): Promise<void> {
  try {
    const offer = await host.check();
    if (!offer) {
      toast.info(t("about.install.none"));
      return;
    }
    await host.downloadAndInstall(offer.rid, () => {});
    await host.restart();
  } catch (error) {
    toast.error(t("about.install.failed", { error: errorText(error) }));
  }
}

/** Stored values the cached-data table names as well as showing their key. */
export const CACHED_NAMES: Partial<Record<string, MessageKey>> = { "plim.chats.v1": "about.cached.plimChats" };

export type VersionState = { kind: "reading" } | { kind: "browser" } | { kind: "known"; version: string };
export type CheckState =
  { kind: "unknown" } | { kind: "available"; version: string } | { kind: "error"; error: string } | { kind: "latest" };

interface AboutFacts {
  version: VersionState;
  framework: string | null;
  system: string | null;
  check: CheckState;
}

/**
 * Reads what the About page shows of this program and of its updates from the native side,
 * handing over each fact as soon as it is known (the version long before the update check).
 */
async function readAbout(show: (facts: Partial<AboutFacts>) => void): Promise<void> {
  if (!isDesktopApp()) return;
  const running = await nativeUpdaterHost.runningVersion().catch(() => null);
  show({ version: running === null ? { kind: "browser" } : { kind: "known", version: running } });
  void plugin("plugin:app|framework_version").then(
    (framework) => show({ framework }),
    () => {},
  );
  void osFacts().then((f) => show({ system: f ? `${f.platform} ${f.version} · ${f.arch}` : null }));
  try {
    const offer = await nativeUpdaterHost.check();
    if (offer) void nativeUpdaterHost.close(offer.rid).catch(() => {});
    show({ check: offer && isNewer(offer.version, running) ? { kind: "available", version: offer.version } : { kind: "latest" } });
  } catch (error) {
    show({ check: { kind: "error", error: errorText(error) } });
  }
}

export function useVersionAndCheck() {
  const [facts, setFacts] = useState<AboutFacts>({
    version: isDesktopApp() ? { kind: "reading" } : { kind: "browser" },
    framework: null,
    system: null,
    check: { kind: "unknown" },
  });
  const show = useCallback((more: Partial<AboutFacts>) => setFacts((f) => ({ ...f, ...more })), []);
  const recheck = useCallback(() => void readAbout(show), [show]);
  useEffect(() => {
    let live = true;
    void readAbout((more) => live && show(more));
    return () => {
      live = false;
    };
  }, [show]);
  return { ...facts, recheck };
}

/** The cached-data table and its clearing, which tells how much it removed. */
export function useCachedData() {
  const { toasts } = useUpdates();
  const { t } = useI18n();
  const [inventory, setInventory] = useState<Inventory | null>(null);
  const reload = useCallback(() => void readInventory().then(setInventory), []);
  useEffect(reload, [reload]);
  const clear = async () => {
    const outcome = await clearCachedData();
    if ("failed" in outcome) toasts.error(t("about.cleared.failed", { reason: outcome.failed }));
    else if (outcome.removed === 0) toasts.info(t("about.cleared.nothing"));
    else toasts.success(t("about.cleared", { n: outcome.removed }));
    reload();
  };
  return { inventory, clear };
}
