// The customize dialog: which places the sidebar lists and in which order, for the window's
// organization, with a reset to the default. Opened by the window event
// "merovant:customize-sidebar" (the customize-sidebar command) and the sidebar's own button.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useState } from "react";
import { useSession } from "../../services/services";
import { useNavigation } from "./context";
import { useI18n } from "../../i18n/i18n";
import type { Arrangement, SidebarEntry } from "./sidebar";
import { placeName } from "./elsewhere";
import styles from "./navigation.module.css";
import { useFocusReturn } from "../../ui/focusReturn";
import * as customizeTexts from "./customizeMessages";

/** The texts the dialog draws, which its module brings (app/Shell.tsx). */
export { customizeTexts };
import { CUSTOMIZE_EVENT } from "./customizeEvent";

interface Row {
  place: SidebarEntry;
  shown: boolean;
}

const rowsOf = (a: Arrangement): Row[] => [
  ...a.shown.map((place) => ({ place, shown: true })),
  ...a.others.map((place) => ({ place, shown: false })),
];

function moved(rows: Row[], at: number, by: -1 | 1): Row[] {
  const to = at + by;
  if (to < 0 || to >= rows.length) return rows;
  const next = [...rows];
  [next[at], next[to]] = [next[to], next[at]];
  return next;
}

/** The dialog; `open` opens it as it appears (asked for before its module was here). */
export function CustomizeSidebar({ open: openAtOnce = false }: { open?: boolean }) {
  const { sidebar } = useNavigation();
  const org = useSession((s) => s.identity?.organizationName ?? "");
  const { t } = useI18n();
  const [rows, setRows] = useState<Row[] | null>(() => (openAtOnce ? rowsOf(sidebar.get().arrangement) : null));
  useEffect(() => {
    const open = () => setRows(rowsOf(sidebar.get().arrangement));
    window.addEventListener(CUSTOMIZE_EVENT, open);
    return () => window.removeEventListener(CUSTOMIZE_EVENT, open);
  }, [sidebar]);
  const close = () => setRows(null);
  const noneShown = rows !== null && !rows.some((r) => r.shown);
  const save = () => {
    if (!rows || noneShown) return;
    sidebar.arrange(rows.filter((r) => r.shown).map((r) => r.place));
    close();
  };
  const focusBack = useFocusReturn(rows !== null);
  return (
    <Dialog.Root open={rows !== null} onOpenChange={(open) => !open && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className={`dialog ${styles.customize}`} onCloseAutoFocus={focusBack}>
          <div className="dialog-head">
            <Dialog.Title>{t("sidebar.customize.title")}</Dialog.Title>
          </div>
          <Dialog.Description className="muted">
            {org ? t("sidebar.customize.line", { org }) : t("sidebar.customize.lineNoOrg")}
          </Dialog.Description>
          <ul className={styles.places}>
            {rows?.map((row, i) => {
              const name = placeName(row.place.id);
              const id = `customize-${row.place.id}`;
              return (
                <li key={row.place.id} className={styles.place}>
                  <input
                    id={id}
                    type="checkbox"
                    checked={row.shown}
                    aria-label={t("sidebar.customize.show", { name })}
                    onChange={(e) => setRows(rows.map((r, j) => (j === i ? { ...r, shown: e.target.checked } : r)))}
                  />
                  <label htmlFor={id} className={styles.placeName}>
                    {name}
                    {!sidebar.isDrawnHere(row.place) && <span className="muted small"> · {t("sidebar.customize.web")}</span>}
                  </label>
                  <button
                    className="icon-button"
                    aria-label={t("sidebar.customize.up", { name })}
                    title={t("sidebar.customize.up", { name })}
                    disabled={i === 0}
                    onClick={() => setRows(moved(rows, i, -1))}
                  >
                    <span aria-hidden="true">↑</span>
                  </button>
                  <button
                    className="icon-button"
                    aria-label={t("sidebar.customize.down", { name })}
                    title={t("sidebar.customize.down", { name })}
                    disabled={i === rows.length - 1}
                    onClick={() => setRows(moved(rows, i, 1))}
                  >
                    <span aria-hidden="true">↓</span>
                  </button>
                </li>
              );
            })}
          </ul>
          {noneShown && (
            <p className="small" role="status">
              {t("sidebar.customize.keepOne")}
            </p>
          )}
          <div className={`dialog-actions ${styles.customizeActions}`}>
            <button className="button ghost" onClick={() => setRows(rowsOf(sidebar.defaultArrangement()))}>
              {t("sidebar.customize.reset")}
            </button>
            <span className={styles.grow} />
            <Dialog.Close className="button">{t("sidebar.customize.cancel")}</Dialog.Close>
            <button className="button primary" disabled={noneShown} onClick={save}>
              {t("sidebar.customize.save")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
