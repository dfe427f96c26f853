import { Confirm } from "../../ui/Confirm";
import { useCallback, useEffect, useState } from "react";
import { useStoreState } from "../../lib/store";
import { useUpdates } from "./context";
import { bytesText, useI18n, type MessageKey } from "../../i18n/i18n";
import { errorText, isDesktopApp, osFacts, plugin } from "../../native";
import { clearCachedData, readInventory, type Inventory } from "../../lib/cachedData";
import { nativeUpdaterHost } from "./updater";
import { isNewer } from "./version";

/** Stored values the cached-data table names as well as showing their key. */
const CACHED_NAMES: Partial<Record<string, MessageKey>> = { "plim.chats.v1": "about.cached.plimChats" };

type VersionState = { kind: "reading" } | { kind: "browser" } | { kind: "known"; version: string };
type CheckState = { kind: "unknown" } | { kind: "available"; version: string } | { kind: "error"; error: string } | { kind: "latest" };

interface AboutFacts { version: VersionState; framework: string | null; system: string | null; check: CheckState }

/**
 * Reads what the About page shows of this program and of its updates from the native side,
 * handing over each fact as soon as it is known (the version long before the update check).
 */
async function readAbout(show: (facts: Partial<AboutFacts>) => void): Promise<void> {
  if (!isDesktopApp()) return;
  const running = await nativeUpdaterHost.runningVersion().catch(() => null);
  show({ version: running === null ? { kind: "browser" } : { kind: "known", version: running } });
  void plugin("plugin:app|framework_version").then((framework) => show({ framework }), () => {});
  void osFacts().then((f) => show({ system: f ? `${f.platform} ${f.version} · ${f.arch}` : null }));
  try {
    const offer = await nativeUpdaterHost.check();
    if (offer) void nativeUpdaterHost.close(offer.rid).catch(() => {});
    show({ check: offer && isNewer(offer.version, running) ? { kind: "available", version: offer.version } : { kind: "latest" } });
  } catch (error) {
    show({ check: { kind: "error", error: errorText(error) } });
  }
}

function useVersionAndCheck() {
  const [facts, setFacts] = useState<AboutFacts>({
    version: isDesktopApp() ? { kind: "reading" } : { kind: "browser" }, framework: null, system: null, check: { kind: "unknown" },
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

export function AboutPage() {
  const { session, updater, toasts } = useUpdates();
  const state = useStoreState(session);
  const { t, locale } = useI18n();
  const { version, framework, system, check, recheck } = useVersionAndCheck();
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

  return (
    <div className="about">
      <section aria-labelledby="about-version">
        <h3 id="about-version">
          {version.kind === "known"
            ? t("about.version", { version: version.version })
            : version.kind === "browser" ? t("about.versionBrowser") : t("about.versionReading")}
        </h3>
        {framework && <p className="muted">{t("about.framework", { version: framework })}</p>}
        {system && <p className="muted">{t("about.system")}: {system}</p>}
        {isDesktopApp() && (
          <p>
            {check.kind === "available" && t("about.updateAvailable", { version: check.version })}
            {check.kind === "error" && t("about.updateError", { error: check.error })}
            {check.kind === "latest" && t("about.latest")}
          </p>
        )}
        <div className="row">
          <button className="button" onClick={() => void recheck()} disabled={!isDesktopApp()}>{t("about.check")}</button>
          {check.kind === "available" && (
            <button className="button primary" onClick={() => void updater.installFromAbout(toasts)}>{t("about.install")}</button>
          )}
        </div>
      </section>

      <section aria-labelledby="about-account">
        <h3 id="about-account">{t("about.account")}</h3>
        <p>{state.identity?.email ? t("about.account.signedInAs", { email: state.identity.email }) : t("about.account.none")}</p>
        {state.identity && (
          <button className="button" onClick={() => void session.signOut()}>{t("shell.account.signOut")}</button>
        )}
      </section>

      <section aria-labelledby="about-cached">
        <h3 id="about-cached">{t("about.cached")}</h3>
        {inventory && inventory.lines.length > 0 ? (
          <table className="inventory">
            <tbody>
              {inventory.lines.map((l) => (
                <tr key={l.pattern}>
                  <th scope="row">
                    {CACHED_NAMES[l.pattern] && <>{t(CACHED_NAMES[l.pattern]!)} </>}
                    <code>{l.pattern}</code>
                  </th>
                  <td>{bytesText(locale, l.bytes)}</td>
                </tr>
              ))}
              <tr className="total">
                <th scope="row">{t("about.cached.total")}</th>
                <td>{bytesText(locale, inventory.totalBytes)}</td>
              </tr>
            </tbody>
          </table>
        ) : (
          <p className="muted">{t("about.cached.none")}</p>
        )}
        {inventory?.estimate && (
          <p className="muted">
            {t("about.cached.estimate", { usage: bytesText(locale, inventory.estimate.usage), quota: bytesText(locale, inventory.estimate.quota) })}
          </p>
        )}
        <Confirm
          title={t("about.clear.confirm")}
          body={t("about.clear.confirmBody")}
          cancel={t("about.clear.cancel")}
          confirm={t("about.clear")}
          danger
          onConfirm={() => void clear()}
          trigger={<button className="button">{t("about.clear")}</button>}
        />
      </section>
    </div>
  );
}
export default AboutPage;
