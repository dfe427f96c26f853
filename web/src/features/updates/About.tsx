// Settings → About: this program and its updates, the account, and the data this app keeps.
import { Confirm } from "../../ui/Confirm";
import { useStoreState } from "../../lib/store";
import { useUpdates } from "./context";
import { bytesText, useI18n } from "../../i18n/i18n";
import { isDesktopApp } from "../../native";
import { CACHED_NAMES, installFromAbout, useCachedData, useVersionAndCheck } from "./aboutFacts";

function VersionSection() {
  const { toasts } = useUpdates();
  const { t } = useI18n();
  const { version, framework, system, check, recheck } = useVersionAndCheck();
  return (
    <section aria-labelledby="about-version">
      <h3 id="about-version">
        {version.kind === "known"
          ? t("about.version", { version: version.version })
          : version.kind === "browser"
            ? t("about.versionBrowser")
            : t("about.versionReading")}
      </h3>
      {framework && <p className="muted">{t("about.framework", { version: framework })}</p>}
      {system && (
        <p className="muted">
          {t("about.system")}: {system}
        </p>
      )}
      {isDesktopApp() && (
        <p>
          {check.kind === "available" && t("about.updateAvailable", { version: check.version })}
          {check.kind === "error" && t("about.updateError", { error: check.error })}
          {check.kind === "latest" && t("about.latest")}
        </p>
      )}
      <div className="row">
        <button className="button" onClick={() => void recheck()} disabled={!isDesktopApp()}>
          {t("about.check")}
        </button>
        {check.kind === "available" && (
          <button className="button primary" onClick={() => void installFromAbout(toasts, t)}>
            {t("about.install")}
          </button>
        )}
      </div>
    </section>
  );
}

function AccountSection() {
  const { session } = useUpdates();
  const state = useStoreState(session);
  const { t } = useI18n();
  return (
    <section aria-labelledby="about-account">
      <h3 id="about-account">{t("about.account")}</h3>
      <p>{state.identity?.email ? t("about.account.signedInAs", { email: state.identity.email }) : t("about.account.none")}</p>
      {state.identity && (
        <button className="button" onClick={() => void session.signOut()}>
          {t("shell.account.signOut")}
        </button>
      )}
    </section>
  );
}

function CachedDataSection() {
  const { t, locale } = useI18n();
  const { inventory, clear } = useCachedData();
  return (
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
          {t("about.cached.estimate", {
            usage: bytesText(locale, inventory.estimate.usage),
            quota: bytesText(locale, inventory.estimate.quota),
          })}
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
  );
}

export function AboutPage() {
  return (
    <div className="about">
      <VersionSection />
      <AccountSection />
      <CachedDataSection />
    </div>
  );
}
export default AboutPage;
