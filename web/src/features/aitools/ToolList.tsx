// The AI tools found on this computer, each with how it is linked to this app and what it allows.
import { useEffect } from "react";
import { useAiTools } from "./context";
import { useI18n, type T } from "../../i18n/i18n";
import type { ToolStatus } from "../../native/contract";
import { useStoreState } from "../../lib/store";
import { Spinner } from "../../ui/Spinner";
import styles from "./aitools.module.css";
import type { Action } from "./links";
import { PreviewDialog } from "./PreviewDialog";

function statusLine(t: T, s: ToolStatus): string {
  switch (s.link) {
    case "connected":
      return t("aitools.status.connected");
    case "other_copy":
      return t("aitools.status.otherCopy", { command: s.command || t("aitools.status.elsewhere") });
    case "foreign":
      return t("aitools.status.foreign");
    case "unreadable":
      return t("aitools.status.unreadable", { path: s.config_path, problem: s.problem || t("aitools.status.unknownProblem") });
    default:
      return s.found ? t("aitools.status.installed") : t("aitools.status.notFound");
  }
}

/** Why "Connect" cannot run, or null when it can. */
function connectBlocked(t: T, s: ToolStatus): string | null {
  if (s.link === "foreign") return t("aitools.reason.foreign", { path: s.config_path });
  if (s.link === "unreadable") return t("aitools.reason.unreadable", { path: s.config_path });
  if (!s.found) return t("aitools.reason.notFound", { name: s.name });
  return null;
}

function ToolRow({ tool, busy, onAction }: { tool: ToolStatus; busy: Action | null; onAction: (a: Action) => void }) {
  const { t } = useI18n();
  const working = busy !== null;
  const button = (action: Action, primary: boolean, blocked: string | null = null) => (
    <button
      className={`button small${primary && blocked === null ? " primary" : ""}`}
      disabled={working || blocked !== null}
      title={blocked ?? undefined}
      aria-busy={busy === action}
      onClick={() => onAction(action)}
    >
      {busy === action ? t("aitools.working") : t(`aitools.${action}`)}
    </button>
  );
  return (
    <li className={styles.tool}>
      <span className={styles.icon} aria-hidden="true">
        {tool.id === "claude-code" || tool.id === "codex" ? ">_" : "{ }"}
      </span>
      <span className={styles.toolText}>
        <span className={styles.toolName}>{tool.name}</span>
        <span className={styles.status} title={tool.config_path}>
          {statusLine(t, tool)}
        </span>
      </span>
      <span className={styles.actions}>
        {tool.link === "connected" && button("disconnect", false)}
        {tool.link === "other_copy" && (
          <>
            {button("disconnect", false)}
            {button("update", true)}
          </>
        )}
        {tool.link !== "connected" && tool.link !== "other_copy" && button("connect", true, connectBlocked(t, tool))}
      </span>
    </li>
  );
}

/** Grey rows in the list's place while the tools are read. */
function PlaceholderRows() {
  return Array.from({ length: 5 }, (_, i) => (
    <li key={i} className={styles.tool} aria-hidden="true">
      <span className={styles.icon} />
      <span className={styles.toolText}>
        <span className={`${styles.placeholderLine} ${styles.short}`} />
        <span className={styles.placeholderLine} />
      </span>
    </li>
  ));
}

export function ToolList() {
  const { aitools } = useAiTools();
  const links = aitools.links;
  const { t } = useI18n();
  const { list, busy, previewing } = useStoreState(links);
  useEffect(() => links.open(), [links]);

  if (list.kind === "failed") {
    return (
      <div className="panel" role="alert">
        <p>{list.text}</p>
        <button className="button small" onClick={() => links.retry()}>
          {t("aitools.retry")}
        </button>
      </div>
    );
  }
  return (
    <>
      <ul className={styles.tools} aria-label={t("aitools.list")} aria-busy={list.kind === "loading"}>
        {list.kind === "loading" ? (
          <PlaceholderRows />
        ) : (
          list.tools.map((tool) => (
            <ToolRow
              key={tool.id}
              tool={tool}
              busy={busy?.id === tool.id ? busy.action : null}
              onAction={(a) => void links.preview(tool, a)}
            />
          ))
        )}
      </ul>
      {list.kind === "loading" && <Spinner label={t("aitools.loading")} />}
      {previewing && <PreviewDialog open={previewing} />}
    </>
  );
}
