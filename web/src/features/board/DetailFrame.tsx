// The pane beside a list that shows the selected item, with its close button (Escape closes too).
import type { ReactNode } from "react";
import { useViewStore } from "../navigation/view";
import { useI18n } from "../../i18n/i18n";
import styles from "./board.module.css";

export function DetailFrame({ title, children }: { title: string; children: ReactNode }) {
  const view = useViewStore();
  const { t } = useI18n();
  return (
    <article className={styles.detail} aria-labelledby="detail-title">
      <header className={styles.detailHead}>
        <h2 id="detail-title">{title}</h2>
        <button
          className="icon-button"
          aria-label={t("board.closeDetails")}
          aria-keyshortcuts="Escape"
          onClick={() => view.patch({ target: null })}
        >
          ×
        </button>
      </header>
      {children}
    </article>
  );
}
