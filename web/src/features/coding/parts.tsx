// Small pieces the coding views share: a session's dot, state text and title.
import type { MessageKey } from "../../i18n/i18n";
import { useI18n } from "../../i18n/i18n";
import { openDialog } from "../../native";
import { openPermissionCount, type LocalSession } from "./sessions";
import styles from "./coding.module.css";

/** The last segment of a folder path ("/" or "\" separated). */
export function folderName(cwd: string): string {
  const parts = cwd.split(/[/\\]/).filter((p) => p !== "");
  return parts.at(-1) ?? cwd;
}

export type DotTone = "danger" | "muted" | "warning" | "accent" | "success";

export function sessionTone(s: LocalSession): DotTone {
  if (s.status === "failed") return "danger";
  if (s.status === "ended") return "muted";
  if (openPermissionCount(s) > 0) return "warning";
  if (s.status === "working") return "accent";
  return "success";
}

export function stateKey(s: LocalSession): MessageKey {
  if (openPermissionCount(s) > 0) return "coding.state.needsOk";
  return `coding.state.${s.status}`;
}

export function Dot({ tone, label }: { tone: DotTone; label?: string }) {
  return (
    <span
      className={styles.dot}
      data-tone={tone}
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    />
  );
}

export function SessionDot({ session }: { session: LocalSession }) {
  const { t } = useI18n();
  return <Dot tone={sessionTone(session)} label={t(stateKey(session))} />;
}

export const sessionTitle = (s: LocalSession) => `${s.engine.label} · ${folderName(s.cwd)}`;

/** The chosen folder of a single-folder chooser, or null. */
export async function chooseFolder(title: string): Promise<string | null> {
  const picked = await openDialog({ directory: true, multiple: false, title });
  const folder = Array.isArray(picked) ? picked[0] : picked;
  return folder || null;
}
