// Settings → AI tools: connect the AI tools on this computer to this app (with a preview of
// the change to their configuration file), and the tools the person allowed, with revoking.
import * as Dialog from "@radix-ui/react-dialog";
import { useCallback, useEffect, useState } from "react";
import { useStore } from "../../services/services";
import { useAiTools } from "./context";
import { services } from "../../config/services";
import { useI18n, type T } from "../../i18n/i18n";
import { errorText, invoke, isDesktopApp } from "../../native";
import type { ToolPreview, ToolStatus } from "../../native/contract";
import { useSelector, useStoreState } from "../../lib/store";
import { bareId } from "../../session/platform";
import { Spinner } from "../../ui/Spinner";
import { DesktopOnlyPanel } from "../../ui/DesktopOnly";
import styles from "./aitools.module.css";
import type { Grant } from "./grants";
import { displayName } from "./identity";
import { redactConfigLine } from "./redact";
import { relativeTime } from "../../lib/relativeTime";

export const RESULT_TOAST_MS = 8_000;

type ListState = { kind: "loading" } | { kind: "failed"; text: string } | { kind: "ready"; tools: ToolStatus[] };
type Action = "connect" | "update" | "disconnect";
interface Previewing { tool: ToolStatus; action: Action; preview: ToolPreview }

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
  header: styles.header, hunk: styles.hunk, added: styles.added, removed: styles.removed, context: undefined,
};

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
      <span className={styles.icon} aria-hidden="true">{tool.id === "claude-code" || tool.id === "codex" ? ">_" : "{ }"}</span>
      <span className={styles.toolText}>
        <span className={styles.toolName}>{tool.name}</span>
        <span className={styles.status} title={tool.config_path}>{statusLine(t, tool)}</span>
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

function PreviewDialog({ open, onClose, onApplied }: { open: Previewing; onClose: () => void; onApplied: () => void }) {
  const { toasts } = useStore();
  const { t } = useI18n();
  const [applying, setApplying] = useState(false);
  const { tool, action, preview } = open;
  const connect = action !== "disconnect";
  const verb = t(`aitools.preview.${action}`, { name: tool.name });
  const apply = async () => {
    setApplying(true);
    try {
      const applied = await invoke("aitools_apply", { id: tool.id, connect });
      const text = !applied.changed
        ? t("aitools.upToDate", { name: tool.name })
        : t(connect ? "aitools.connected" : "aitools.disconnected", { name: tool.name });
      toasts.success(text, { durationMs: RESULT_TOAST_MS });
      onApplied();
    } catch (error) {
      toasts.error(t("aitools.applyFailed", { name: tool.name, error: errorText(error) }));
      setApplying(false);
    }
  };
  return (
    <Dialog.Root open onOpenChange={(o) => !o && !applying && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className={`dialog ${styles.wide}`}>
          <Dialog.Title>{verb}</Dialog.Title>
          <Dialog.Description asChild>
            <div className={styles.lines}>
              <p>{connect ? t("aitools.preview.adds", { path: preview.config_path, name: tool.name }) : t("aitools.preview.removes", { path: preview.config_path })}</p>
              {preview.command && <p>{t("aitools.preview.command", { name: tool.name, command: preview.command })}</p>}
              <p className="muted">{preview.backup_path ? t("aitools.preview.backup", { path: preview.backup_path }) : t("aitools.preview.newFile")}</p>
            </div>
          </Dialog.Description>
          <pre className={styles.diff} aria-label={t("aitools.preview.diff")} tabIndex={0}>
            {diffLines(preview.diff).map((l, i) => <span key={i} className={DIFF_CLASS[l.kind]}>{l.text}</span>)}
          </pre>
          <p className={styles.note}>{t("aitools.preview.hidden")}</p>
          <div className="dialog-actions">
            <Dialog.Close asChild>
              <button className="button" disabled={applying}>{t("aitools.preview.cancel")}</button>
            </Dialog.Close>
            <button className="button primary" disabled={applying} aria-busy={applying} onClick={() => void apply()}>
              {applying ? t("aitools.working") : t(`aitools.${action}`)}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function ToolList() {
  const { toasts } = useStore();
  const { t } = useI18n();
  const [list, setList] = useState<ListState>({ kind: "loading" });
  const [busy, setBusy] = useState<{ id: string; action: Action } | null>(null);
  const [previewing, setPreviewing] = useState<Previewing | null>(null);
  const load = useCallback(() => {
    let live = true;
    invoke("aitools_status").then(
      (tools) => live && setList({ kind: "ready", tools }),
      (error) => live && setList({ kind: "failed", text: errorText(error) }),
    );
    return () => {
      live = false;
    };
  }, []);
  useEffect(load, [load]);

  const run = async (tool: ToolStatus, action: Action) => {
    const connect = action !== "disconnect";
    setBusy({ id: tool.id, action });
    try {
      const preview = await invoke("aitools_preview", { id: tool.id, connect });
      if (!preview.changes) {
        toasts.info(t(connect ? "aitools.alreadyConnected" : "aitools.wasntConnected", { name: tool.name }));
        load();
      } else setPreviewing({ tool, action, preview });
    } catch (error) {
      toasts.error(errorText(error));
    } finally {
      setBusy(null);
    }
  };

  if (list.kind === "failed") {
    return (
      <div className="panel" role="alert">
        <p>{list.text}</p>
        <button className="button small" onClick={() => { setList({ kind: "loading" }); load(); }}>{t("aitools.retry")}</button>
      </div>
    );
  }
  return (
    <>
      <ul className={styles.tools} aria-label={t("aitools.list")} aria-busy={list.kind === "loading"}>
        {list.kind === "loading"
          ? Array.from({ length: 5 }, (_, i) => (
            <li key={i} className={styles.tool} aria-hidden="true">
              <span className={styles.icon} />
              <span className={styles.toolText}>
                <span className={`${styles.placeholderLine} ${styles.short}`} />
                <span className={styles.placeholderLine} />
              </span>
            </li>
          ))
          : list.tools.map((tool) => (
            <ToolRow key={tool.id} tool={tool} busy={busy?.id === tool.id ? busy.action : null} onAction={(a) => void run(tool, a)} />
          ))}
      </ul>
      {list.kind === "loading" && <Spinner label={t("aitools.loading")} />}
      {previewing && (
        <PreviewDialog
          open={previewing}
          onClose={() => setPreviewing(null)}
          onApplied={() => {
            setPreviewing(null);
            load();
          }}
        />
      )}
    </>
  );
}

function GrantRow({ grant, now }: { grant: Grant; now: number }) {
  const { aitools, toasts } = useAiTools();
  const { t, locale } = useI18n();
  const name = displayName(grant.client);
  const line = t("aitools.allowed.line", {
    who: grant.email || t("ask.you"), org: grant.orgName || t("aitools.allowed.anOrg"), time: relativeTime(grant.grantedAt, now, locale),
  }) + (grant.lastUsedAt ? t("aitools.allowed.lastUsed", { time: relativeTime(grant.lastUsedAt, now, locale) }) : "");
  const revoke = () =>
    void toasts.undoable(t("aitools.allowed.revoked", { name }), async () => {
      const undo = aitools.revoke(grant);
      return () => undo();
    });
  return (
    <li className={styles.tool}>
      <span className={styles.toolText}>
        <span className={styles.toolName}>{name}</span>
        <span className={styles.detail}>{line}</span>
        {grant.program && <span className={styles.program} title={grant.program}>{grant.program}</span>}
      </span>
      <button className="button small" aria-label={t("aitools.allowed.revokeLabel", { name })} onClick={revoke}>
        {t("aitools.allowed.revoke")}
      </button>
    </li>
  );
}

function AllowedTools() {
  const { aitools, session, clock } = useAiTools();
  const { t } = useI18n();
  const user = useSelector(session, (s) => (s.phase === "signedIn" ? s.identity?.userUuid ?? null : null));
  const all = useStoreState(aitools.grants);
  const mine = user ? all.filter((g) => bareId(g.userUuid) === bareId(user)) : [];
  return (
    <section className={styles.block} aria-labelledby="aitools-allowed">
      <h3 id="aitools-allowed">{t("aitools.allowed.title")}</h3>
      {mine.length === 0 ? (
        <p className="muted">{t("aitools.allowed.none")}</p>
      ) : (
        <ul className={styles.tools}>
          {mine.map((g) => <GrantRow key={g.key} grant={g} now={clock.now()} />)}
        </ul>
      )}
    </section>
  );
}

export function AiToolsPage() {
  const { session, settings, openSettings, navigation } = useAiTools();
  const { t } = useI18n();
  const email = useSelector(session, (s) => s.identity?.email ?? "");
  if (!isDesktopApp()) {
    return (
      <>
        <p>{t("aitools.browser")}</p>
        <DesktopOnlyPanel feature="ai-tools" />
      </>
    );
  }
  const closeSettings = () => settings.set({ open: false, page: "ai-tools" });
  const openOnboarding = () => {
    const s = session.get();
    closeSettings();
    if (!s.identity) return;
    session.update({
      phase: "onboarding", onboardingStep: "setup",
      onboardingAccount: { userUuid: s.identity.userUuid, email: s.identity.email, name: s.identity.name },
    });
    // Finishing, or leaving it for later, brings the person back to this page.
    const stop = session.phaseChanged.on((phase) => {
      if (phase === "onboarding") return;
      stop();
      if (phase === "signedIn") openSettings("ai-tools");
    });
  };
  return (
    <div className={styles.page}>
      <section className={styles.block} aria-labelledby="aitools-onboarding">
        <h3 id="aitools-onboarding">{t("aitools.onboarding.title")}</h3>
        <p className="muted">{t("aitools.onboarding.line")}</p>
        <div><button className="button small" onClick={openOnboarding}>{t("aitools.onboarding.open")}</button></div>
      </section>
      <section className={styles.block} aria-labelledby="aitools-connect">
        <h3 id="aitools-connect">{t("aitools.connect.title")}</h3>
        <p className="muted">{t("aitools.connect.line", { who: email || t("ask.you") })}</p>
        <p className="muted">
          {t("aitools.connect.means")} {t("aitools.connect.separate")}{" "}
          <button className="link" onClick={() => openSettings("computer-use")}>{t("aitools.connect.computerUse")}</button>
        </p>
        <ToolList />
      </section>
      <AllowedTools />
      <section className={styles.block} aria-labelledby="aitools-hosted">
        <h3 id="aitools-hosted">{t("aitools.hosted.title")}</h3>
        <p className="muted">{t("aitools.hosted.line", { address: services.remoteMcp })}</p>
        <div>
          <button className="link" onClick={() => { closeSettings(); navigation.openInWeb("organization"); }}>{t("aitools.hosted.link")}</button>
        </div>
      </section>
    </div>
  );
}

export default AiToolsPage;
