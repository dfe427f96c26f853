// The search palette (Control+K): one field and the list of what matches, chosen with the
// arrow keys and opened with Enter; Escape closes. With nothing typed it offers the recent
// searches.
import * as Dialog from "@radix-ui/react-dialog";
import { useNavigation } from "./context";
import { useI18n, type MessageKey } from "../../i18n/i18n";
import { useStoreState } from "../../lib/store";
import styles from "./navigation.module.css";
import { useFocusReturn } from "../../ui/focusReturn";

export function SearchPalette() {
  const { search } = useNavigation();
  const s = useStoreState(search);
  const { t } = useI18n();
  const optionId = (i: number) => `search-option-${i}`;
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      search.move(e.key === "ArrowDown" ? 1 : -1);
    } else if (e.key === "Enter") {
      e.preventDefault();
      search.openResult();
    }
  };
  const typed = s.query.trim() !== "";
  const focusBack = useFocusReturn(s.open);
  return (
    <Dialog.Root open={s.open} onOpenChange={(open) => !open && search.close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className={`dialog ${styles.search}`} aria-describedby="search-hint" onCloseAutoFocus={focusBack}>
          <Dialog.Title className="visually-hidden">{t("search.title")}</Dialog.Title>
          <input
            className={styles.searchField}
            type="search"
            role="combobox"
            aria-label={t("search.title")}
            aria-expanded={s.results.length > 0}
            aria-controls="search-results"
            aria-autocomplete="list"
            aria-activedescendant={s.active >= 0 ? optionId(s.active) : undefined}
            placeholder={t("search.placeholder")}
            value={s.query}
            onChange={(e) => search.setQuery(e.target.value)}
            onKeyDown={onKeyDown}
            autoComplete="off"
            spellCheck={false}
          />
          <ul id="search-results" role="listbox" aria-label={t("search.results")} className={styles.results}>
            {s.results.map((r, i) => (
              <li
                key={r.key}
                id={optionId(i)}
                role="option"
                aria-selected={i === s.active}
                className={styles.result}
                onMouseMove={() => search.choose(i)}
                onClick={() => search.openResult(i)}
              >
                <span className={styles.resultText}>
                  <span className={styles.resultTitle}>{r.title}</span>
                  {r.subtitle && <span className="muted small"> · {r.subtitle}</span>}
                </span>
                <span className="muted small">
                  {t(`search.kind.${r.kind}` as MessageKey)}
                  {r.inBrowser && ` · ${t("search.opensInBrowser")}`}
                </span>
              </li>
            ))}
          </ul>
          {typed && s.results.length === 0 && !s.loading && (
            <p className={styles.searchNote}>{t("search.none", { query: s.query.trim() })}</p>
          )}
          {s.loading && (
            <p className={`muted small ${styles.searchNote}`} role="status">
              {t("search.loading")}
            </p>
          )}
          {!typed && s.recent.length > 0 && (
            <section aria-labelledby="search-recent" className={styles.recent}>
              <h2 id="search-recent" className="muted small">
                {t("search.recent")}
              </h2>
              <ul>
                {s.recent.map((q) => (
                  <li key={q}>
                    <button className="button ghost small" onClick={() => search.setQuery(q)}>
                      {q}
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          )}
          <p id="search-hint" className={`muted small ${styles.searchNote}`}>
            {t("search.hint")}
            {typed && [...s.query.trim()].length < 3 && ` ${t("search.ticketsFrom3")}`}
          </p>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
