// The preview of a change to an AI tool's configuration file, applied only when the person agrees.
import * as Dialog from "@radix-ui/react-dialog";
import { useAiTools } from "./context";
import { useI18n } from "../../i18n/i18n";
import { useSelector } from "../../lib/store";
import styles from "./aitools.module.css";
import type { Previewing } from "./links";
import { redactConfigLine } from "./redact";
import { useFocusReturn } from "../../ui/focusReturn";

type DiffKind = "header" | "hunk" | "added" | "removed" | "context";
export function diffLines(diff: string): { kind: DiffKind; text: string }[] {
  const lines = diff.split("\n");
  if (lines.at(-1) === "") lines.pop();
  return lines.map((line) => {
    if (line.startsWith("+++") || line.startsWith("---")) return { kind: "header", text: line };
    if (line.startsWith("@@")) return { kind: "hunk", text: line };
    const kind: DiffKind = line.startsWith("+") ? "added" : line.startsWith("-") ? "removed" : "context";
    return { kind, text: redactConfigLine(line) };
  });
}

const DIFF_CLASS: Record<DiffKind, string | undefined> = {
  header: styles.header,
  hunk: styles.hunk,
  added: styles.added,
  removed: styles.removed,
  context: undefined,
};

export function PreviewDialog({ open }: { open: Previewing }) {
  const { aitools } = useAiTools();
  const links = aitools.links;
  const { t } = useI18n();
  const applying = useSelector(links, (s) => s.applying);
  const focusBack = useFocusReturn(true);
  const { tool, action, preview } = open;
  const connect = action !== "disconnect";
  const verb = t(`aitools.preview.${action}`, { name: tool.name });
  return (
    <Dialog.Root open onOpenChange={(o) => !o && links.closePreview()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className={`dialog ${styles.wide}`} onCloseAutoFocus={focusBack}>
          <Dialog.Title>{verb}</Dialog.Title>
          <Dialog.Description asChild>
            <div className={styles.lines}>
              <p>
                {connect
                  ? t("aitools.preview.adds", { path: preview.config_path, name: tool.name })
                  : t("aitools.preview.removes", { path: preview.config_path })}
              </p>
              {preview.command && <p>{t("aitools.preview.command", { name: tool.name, command: preview.command })}</p>}
              <p className="muted">
                {preview.backup_path ? t("aitools.preview.backup", { path: preview.backup_path }) : t("aitools.preview.newFile")}
              </p>
            </div>
          </Dialog.Description>
          <pre className={styles.diff} aria-label={t("aitools.preview.diff")} tabIndex={0}>
            {diffLines(preview.diff).map((l, i) => (
              <span key={i} className={DIFF_CLASS[l.kind]}>
                {l.text}
              </span>
            ))}
          </pre>
          <p className={styles.note}>{t("aitools.preview.hidden")}</p>
          <div className="dialog-actions">
            <Dialog.Close asChild>
              <button className="button" disabled={applying}>
                {t("aitools.preview.cancel")}
              </button>
            </Dialog.Close>
            <button className="button primary" disabled={applying} aria-busy={applying} onClick={() => void links.apply()}>
              {applying ? t("aitools.working") : t(`aitools.${action}`)}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
