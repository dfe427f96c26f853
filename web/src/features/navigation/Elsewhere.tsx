// What a place without a screen in this window shows: one line on what it holds and one button
// that opens it in the platform's web application.
import { useNavigation } from "./context";
import { useI18n, type MessageKey } from "../../i18n/i18n";
import { ViewHeader } from "../../ui/ViewParts";
import { isWebPlace } from "./elsewhere";
import styles from "./navigation.module.css";

export function Elsewhere({ place, title }: { place: string; title: string }) {
  const { navigation } = useNavigation();
  const { t } = useI18n();
  if (!isWebPlace(place)) return null;
  return (
    <section className={styles.elsewhere} aria-labelledby="view-title">
      <ViewHeader title={title} />
      <p>{t(`elsewhere.line.${place}` as MessageKey)}</p>
      <div className={styles.elsewhereAction}>
        <button className="button primary" onClick={() => navigation.openInWeb(place)}>
          {t("elsewhere.open", { name: title })}
        </button>
        <p className="muted small">{t("elsewhere.hint")}</p>
      </div>
    </section>
  );
}
