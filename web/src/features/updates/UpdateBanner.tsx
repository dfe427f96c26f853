// The banner above the view when an update is ready or its check failed.
import { useUpdates } from "./context";
import { useStoreState } from "../../lib/store";
import { useI18n } from "../../i18n/i18n";
import * as bannerTexts from "./bannerMessages";

/** The texts the banner draws, which its module brings (app/Shell.tsx). */
export { bannerTexts };

export function UpdateBanner() {
  const { updater } = useUpdates();
  const state = useStoreState(updater);
  const { t } = useI18n();
  if (state.phase === "ready" && !state.dismissed) {
    return (
      <div className="banner" role="region" aria-label={t("update.banner.ready", { version: state.version })}>
        <span>{t("update.banner.ready", { version: state.version })}</span>
        <button className="button primary small" onClick={() => updater.openSheet(true)}>
          {t("update.banner.install")}
        </button>
        <button className="button ghost small" onClick={() => updater.dismiss()}>
          {t("update.banner.later")}
        </button>
      </div>
    );
  }
  if (state.phase === "error" && !state.dismissed) {
    return (
      <div className="banner banner-warn" role="region" aria-label={t("update.banner.error")}>
        <span>{t("update.banner.error")}</span>
        <button className="button small" onClick={() => void updater.checkForUpdates(true)}>
          {t("update.banner.retry")}
        </button>
        <button className="button ghost small" onClick={() => updater.dismiss()}>
          {t("update.banner.later")}
        </button>
      </div>
    );
  }
  return null;
}
