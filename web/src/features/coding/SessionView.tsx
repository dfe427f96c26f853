// One local session: its header with the mode choice and End, the transcript and the composer.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useCoding } from "./context";
import { useI18n } from "../../i18n/i18n";
import { useSelector } from "../../lib/store";
import { Confirm } from "../../ui/Confirm";
import { Spinner } from "../../ui/Spinner";
import { Markdown } from "../../ui/Markdown";
import { MACHINE } from "./coding";
import { openPermissionCount, type LocalSession } from "./sessions";
import type { TranscriptItem } from "./transcript";
import { folderName, sessionTitle, SessionDot } from "./parts";
import styles from "./coding.module.css";

export function SessionClosed() {
  const { t } = useI18n();
  return (
    <section className={styles.page}>
      <h2>{t("coding.closed.title")}</h2>
      <p className="muted">{t("coding.closed.body")}</p>
    </section>
  );
}

export default function SessionView({ handle }: { handle: string }) {
  const { coding } = useCoding();
  const session = useSelector(coding.sessions, (s) => s.sessions.find((x) => x.handle === handle));
  if (!session) return <SessionClosed />;
  return <Session session={session} />;
}

function Session({ session }: { session: LocalSession }) {
  const { coding } = useCoding();
  const { t } = useI18n();
  const [confirmEnd, setConfirmEnd] = useState(false);
  const { handle, status, engine } = session;
  const running = status === "ready" || status === "working";
  const transcript = useRef<HTMLDivElement>(null);
  const last = session.items.at(-1);
  // Follow the end whenever an item is added or the last one grows.
  useEffect(() => {
    const box = transcript.current;
    // Stryker disable next-line ConditionalExpression: the transcript's box is drawn before any effect runs
    if (box) box.scrollTop = box.scrollHeight;
  }, [session.items.length, last, status]);

  return (
    <section className={styles.session} aria-labelledby="session-title">
      <header className={styles.sessionHead}>
        <div className={styles.sessionTitle}>
          <h2 id="session-title">
            <SessionDot session={session} /> {sessionTitle(session)}
          </h2>
          <p className="muted small" title={session.cwd}>
            {session.cwd}
          </p>
        </div>
        <div className={styles.sessionActions}>
          {session.modes.length > 0 && (
            <label className={styles.mode}>
              <span className="visually-hidden">{t("coding.mode.label")}</span>
              <select
                value={session.mode ?? ""}
                title={t("coding.mode.label")}
                disabled={status !== "ready"}
                onChange={(e) => void coding.sessions.setMode(handle, e.target.value)}
              >
                {session.mode === null && (
                  <option value="" disabled>
                    —
                  </option>
                )}
                {session.modes.map((m) => (
                  <option key={m.id} value={m.id}>
                    {m.name}
                  </option>
                ))}
              </select>
            </label>
          )}
          {running ? (
            <Confirm
              open={confirmEnd}
              onOpenChange={setConfirmEnd}
              trigger={<button className="button small">{t("coding.end")}</button>}
              title={t("coding.end")}
              body={t("coding.end.body", { label: engine.label })}
              confirm={t("coding.end.confirm")}
              cancel={t("coding.cancel")}
              onConfirm={() => void coding.sessions.stop(handle)}
            />
          ) : (
            <button className="button small" onClick={() => void coding.sessions.remove(handle).then(() => coding.select(MACHINE))}>
              {t("coding.remove")}
            </button>
          )}
        </div>
      </header>
      <div className={styles.transcript} ref={transcript} aria-live="polite">
        <p className={styles.intro}>
          <span className={styles.tag}>{t("coding.tag")}</span>{" "}
          {t("coding.worksIn", { name: session.agentName || engine.label, cwd: session.cwd })}
          {session.requestedBy && <> {t("coding.requestedBy", { name: session.requestedBy })}</>}
        </p>
        {session.items.map((item, i) => (
          <Item key={i} item={item} session={session} />
        ))}
        {status === "starting" && (
          <p className={styles.state}>
            <Spinner label={t("coding.state.starting")} /> {t("coding.startingLabel", { label: engine.label })}
          </p>
        )}
        {status === "working" && openPermissionCount(session) === 0 && (
          <p className={styles.state}>
            <Spinner label={t("coding.working")} /> {t("coding.working")}
          </p>
        )}
        {session.error && (
          <div className={styles.alert} role="alert">
            <strong>{t("coding.problem")}</strong>
            <p>{session.error}</p>
          </div>
        )}
        {status === "ended" && <p className={`${styles.state} muted`}>{t("coding.endedNote")}</p>}
      </div>
      <Composer session={session} />
    </section>
  );
}

function Composer({ session }: { session: LocalSession }) {
  const { coding } = useCoding();
  const { t } = useI18n();
  const [text, setText] = useState("");
  const ready = session.status === "ready";
  const send = () => {
    const prompt = text.trim();
    if (!prompt || !ready) return;
    setText("");
    void coding.sessions.prompt(session.handle, prompt);
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    // Enter sends; Shift+Enter is a new line; an input method's own Enter is not ours.
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    send();
  };
  const placeholder = ready
    ? t("coding.placeholder.ready", { label: session.engine.label, folder: folderName(session.cwd) })
    : session.status === "working"
      ? t("coding.placeholder.working")
      : t("coding.placeholder.off");
  return (
    <div className={styles.composer}>
      <textarea
        rows={2}
        aria-label={t("coding.prompt")}
        value={text}
        placeholder={placeholder}
        disabled={!ready}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKey}
      />
      {session.status === "working" ? (
        <button className="button" onClick={() => coding.sessions.cancel(session.handle)}>
          ■ {t("coding.stopTurn")}
        </button>
      ) : (
        <button className="button primary" disabled={!ready || !text.trim()} onClick={send}>
          {t("coding.send")}
        </button>
      )}
    </div>
  );
}

const STATUS_MARK: Record<string, string> = { completed: "✓", failed: "✕", in_progress: "◐", pending: "○" };
const KIND_MARK: Record<string, string> = { read: "⎘", edit: "✎", delete: "⌫", search: "⌕", execute: "❯", fetch: "⇣" };

function Item({ item, session }: { item: TranscriptItem; session: LocalSession }) {
  const { coding } = useCoding();
  const { t } = useI18n();
  switch (item.kind) {
    case "user":
      return <div className={styles.user}>{item.text}</div>;
    case "agent":
      return (
        <div className={styles.agent}>
          <Markdown text={item.text} />
        </div>
      );
    case "thought":
      return (
        <details className={styles.fold}>
          <summary>{t("coding.thinking")}</summary>
          <div className={styles.thought}>{item.text}</div>
        </details>
      );
    case "tool": {
      const statusLabel = item.status in STATUS_MARK ? t(`coding.tool.${item.status}` as "coding.tool.pending") : item.status;
      return (
        <details className={styles.fold} data-status={item.status}>
          <summary>
            <span className={styles.mark} data-status={item.status} role="img" aria-label={statusLabel} title={statusLabel}>
              {STATUS_MARK[item.status] ?? "•"}
            </span>
            <span className={styles.kindMark} aria-hidden="true">
              {KIND_MARK[item.toolKind] ?? "⚙"}
            </span>
            <span className={styles.toolTitle}>{item.title}</span>
          </summary>
          {item.locations.length > 0 && (
            <ul className={styles.locations}>
              {item.locations.map((l, i) => (
                <li key={i}>{l}</li>
              ))}
            </ul>
          )}
          {item.detail && <div className={styles.detail}>{item.detail}</div>}
        </details>
      );
    }
    case "plan":
      return (
        <div className={styles.plan}>
          <span className="muted small">{t("coding.plan")}</span>
          <ul>
            {item.entries.map((e, i) => (
              <li key={i} data-status={e.status}>
                <span className={styles.mark} data-status={e.status} aria-hidden="true">
                  {STATUS_MARK[e.status] ?? "•"}
                </span>{" "}
                {e.content}
              </li>
            ))}
          </ul>
        </div>
      );
    case "permission":
      return (
        <div className={styles.permission} data-open={item.decided === null}>
          <p>
            <strong>{item.title}</strong>
          </p>
          {item.decided === null ? (
            <div className="row">
              {item.options.map((o) => (
                <button
                  key={o.optionId}
                  className={`button small ${o.kind === "allow_once" ? "primary" : o.kind.startsWith("allow") ? "" : "danger"}`}
                  onClick={() => coding.sessions.answer(session.handle, item.requestId, o)}
                >
                  {o.name}
                </button>
              ))}
              {item.options.length === 0 && (
                <button className="button small" onClick={() => coding.sessions.answer(session.handle, item.requestId, null)}>
                  {t("coding.cancel")}
                </button>
              )}
            </div>
          ) : (
            <p className="muted small">{t("coding.youChose", { name: item.decided })}</p>
          )}
        </div>
      );
    case "notice":
      return (
        <p className={styles.notice} data-tone={item.tone} role={item.tone === "danger" ? "alert" : undefined}>
          {item.text}
        </p>
      );
  }
}
