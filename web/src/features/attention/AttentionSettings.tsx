// Settings → Notifications, the Needs-you part: on or off for this computer, banners, and quiet
// hours during which only critical items show a banner.
import { useAttention } from "./context";
import { useI18n } from "../../i18n/i18n";
import { useStoreState } from "../../lib/store";
import { DEFAULT_QUIET } from "./prefs";
import styles from "./attention.module.css";

export default function AttentionSettings() {
  const { attention } = useAttention();
  const { t } = useI18n();
  const prefs = useStoreState(attention.prefs);
  const quiet = prefs.quietStart !== "" && prefs.quietEnd !== "";
  const update = attention.prefs.update.bind(attention.prefs);
  return (
    <section className={styles.settings} aria-label={t("attention.settings.enabled")}>
      <p>{t("attention.settings.intro")}</p>
      <label className={styles.check}>
        <input type="checkbox" checked={prefs.enabled} onChange={(e) => update({ enabled: e.target.checked })} />
        <span>
          {t("attention.settings.enabled")}
          <span className={styles.hint}>{t("attention.settings.enabledHint")}</span>
        </span>
      </label>
      <label className={styles.check}>
        <input type="checkbox" checked={prefs.banners} disabled={!prefs.enabled} onChange={(e) => update({ banners: e.target.checked })} />
        <span>
          {t("attention.settings.banners")}
          <span className={styles.hint}>{t("attention.settings.bannersHint")}</span>
        </span>
      </label>
      <label className={styles.check}>
        <input
          type="checkbox"
          checked={quiet}
          disabled={!prefs.enabled || !prefs.banners}
          onChange={(e) => update(e.target.checked ? DEFAULT_QUIET : { quietStart: "", quietEnd: "" })}
        />
        <span>
          {t("attention.settings.quiet")}
          <span className={styles.hint}>{t("attention.settings.quietHint")}</span>
        </span>
      </label>
      {quiet && (
        <div className={styles.times}>
          <label>
            {t("attention.settings.quietFrom")}
            <input
              type="time"
              value={prefs.quietStart}
              disabled={!prefs.enabled || !prefs.banners}
              onChange={(e) => e.target.value && update({ quietStart: e.target.value })}
            />
          </label>
          <label>
            {t("attention.settings.quietUntil")}
            <input
              type="time"
              value={prefs.quietEnd}
              disabled={!prefs.enabled || !prefs.banners}
              onChange={(e) => e.target.value && update({ quietEnd: e.target.value })}
            />
          </label>
        </div>
      )}
    </section>
  );
}
