// What a place without a screen in this window shows, as its page or as a note where its panel
// would be: one line on what it holds and one button that opens it in the platform's web
// application.
import { useNavigation } from "./context";
import { useI18n, type MessageKey } from "../../i18n/i18n";
import { ViewHeader } from "../../ui/ViewParts";
import { isWebPlace, placeName, type WebPlace } from "./elsewhere";
import styles from "./navigation.module.css";
import * as elsewhereTexts from "./elsewhereMessages";

/** The texts the note draws, which its module brings (app/ViewHost.tsx). */
export { elsewhereTexts };

/** Its one line and the button that opens it, with the hint that the browser opens. */
function OpenThere({ place, name }: { place: WebPlace; name: string }) {
  const { navigation } = useNavigation();
  const { t } = useI18n();
  return (
    <>
      <p>{t(`elsewhere.line.${place}` as MessageKey)}</p>
      <div className={styles.elsewhereAction}>
        <button className="button primary" onClick={() => navigation.openInWeb(place)}>
          {t("elsewhere.open", { name })}
        </button>
        <p className="muted small">{t("elsewhere.hint")}</p>
      </div>
    </>
  );
}

export function Elsewhere({ place, title }: { place: string; title: string }) {
  if (!isWebPlace(place)) return null;
  return (
    <section className={styles.elsewhere} aria-labelledby="view-title">
      <ViewHeader title={title} />
      <OpenThere place={place} name={title} />
    </section>
  );
}

/** The note that stands where a place this window doesn't draw would be (the coding panel, say). */
export function ElsewhereNote({ place }: { place: WebPlace }) {
  const { navigation } = useNavigation();
  const { t } = useI18n();
  const name = placeName(place);
  return (
    <aside className={styles.note} aria-labelledby="note-title">
      <header className={styles.noteHead}>
        <h2 id="note-title">{name}</h2>
        <button className="icon-button" aria-label={t("elsewhere.close")} aria-keyshortcuts="Escape" onClick={() => navigation.closeNote()}>
          ×
        </button>
      </header>
      <OpenThere place={place} name={name} />
    </aside>
  );
}
