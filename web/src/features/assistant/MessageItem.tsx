// One entry of a conversation: a message of the person, of another member, of ZAN or an event;
// or what this screen shows of its own (a message on its way, an answer, a failure).
import { memo } from "react";
import { useI18n, type MessageKey } from "../../i18n/i18n";
import { TimeText } from "../../ui/TimeText";
import type { LocalItem } from "./conversation";
import { ExternalLink } from "../../ui/ExternalLink";
import { Markdown, PlainText, safeHref } from "../../ui/Markdown";
import md from "../../ui/markdown.module.css";
import type { Message, PendingAction, TraceStep } from "./model";
import { displayName } from "./progress";
import { WAITING_PREVIOUS } from "./texts";
import styles from "./chat.module.css";

export interface MessageActions {
  answerCard(messageId: string, action: PendingAction, yes: boolean): void;
  send(text: string): void;
  resend(key: string): void;
}

function Trace({ steps, live = false }: { steps: TraceStep[]; live?: boolean }) {
  const { t } = useI18n();
  if (steps.length === 0) return null;
  return (
    <details className={styles.details}>
      <summary>{t(live ? "chat.traceLive" : "chat.trace", { count: steps.length })}</summary>
      <ol className={styles.trace}>
        {steps.map((s, i) => (
          <li key={i}>
            {s.kind === "thought" && s.text}
            {s.kind === "phase" && `→ ${displayName(s.name)}`}
            {s.kind === "tool" && (
              <>
                {displayName(s.name)}
                {s.ok === false ? " ✗" : s.ok ? " ✓" : " …"}
                {s.summary ? ` · ${s.summary}` : ""}
                {s.args !== null && s.args !== undefined && (
                  <>
                    {" "}
                    <code>{JSON.stringify(s.args)}</code>
                  </>
                )}
              </>
            )}
          </li>
        ))}
      </ol>
    </details>
  );
}
export { Trace };

/** An action card: the exact workflow and input "Yes" sends, and the person's answer. */
function ActionCard({
  action,
  open,
  answered,
  onAnswer,
}: {
  action: PendingAction;
  open: boolean;
  answered: boolean;
  onAnswer: (yes: boolean) => void;
}) {
  const { t } = useI18n();
  const hasInput = Object.keys(action.input).length > 0;
  return (
    <section className={styles.card} aria-label={action.title ?? t("chat.card.title")}>
      <h4>{action.title ?? t("chat.card.title")}</h4>
      {action.summary && <PlainText text={action.summary} />}
      <dl className={styles.cardGrid}>
        <dt>{t("chat.card.workflow")}</dt>
        <dd>
          <code className={md.code}>{action.workflowType ?? "—"}</code>
        </dd>
        <dt>{t("chat.card.input")}</dt>
        <dd>
          {hasInput ? (
            <pre className={`${md.pre} ${styles.cardInput}`}>{JSON.stringify(action.input, null, 2)}</pre>
          ) : (
            t("chat.card.noInput")
          )}
        </dd>
      </dl>
      {answered ? (
        <p className={styles.meta}>{t("chat.card.answered")}</p>
      ) : open ? (
        <>
          <p className={styles.meta}>{t("chat.card.note")}</p>
          <div className={styles.cardActions}>
            <button className="button primary small" onClick={() => onAnswer(true)}>
              {t("chat.card.yes")}
            </button>
            <button className="button small" onClick={() => onAnswer(false)}>
              {t("chat.card.no")}
            </button>
          </div>
        </>
      ) : (
        <p className={styles.meta}>{t("chat.card.older")}</p>
      )}
    </section>
  );
}

/**
 * When the answer came, with the model and its token count on hover: facts for a closer look,
 * not part of what ZAN said.
 */
function AnswerFacts({ message }: { message: Message }) {
  const { t, number } = useI18n();
  const { model, tokens } = message.metadata;
  const details = model && tokens ? [t("chat.details", { model, tokens: number(tokens.total) })] : [];
  if (message.createdAt) return <TimeText className={styles.meta} when={message.createdAt} also={details} />;
  return details.length ? (
    <span className={styles.meta} role="img" aria-label={details[0]} title={details[0]}>
      ⓘ
    </span>
  ) : null;
}

function Body({ message }: { message: Message }) {
  const plain = message.metadata.renderer === "text" || message.metadata.renderer === "plain";
  return plain ? <PlainText text={message.content} /> : <Markdown text={message.content} />;
}

export const MessageView = memo(function MessageView({
  message,
  me,
  newest,
  canWrite,
  answered,
  actions,
}: {
  message: Message;
  me: string;
  newest: boolean;
  canWrite: boolean;
  answered: boolean;
  actions: MessageActions;
}) {
  const { t } = useI18n();
  const meta = message.metadata;
  if (message.role === "system" && meta.event) {
    const e = meta.event;
    const line = t(`chat.event.${e.kind}` as MessageKey, { actor: e.actor ?? "Someone" });
    return <p className={styles.event}>{e.content ? `${line} · ${e.content}` : line}</p>;
  }
  if (message.role === "user") {
    const author = meta.author;
    const mine = !author?.userUuid || author.userUuid === me;
    return (
      <div className={`${styles.message} ${mine ? styles.mine : styles.other}`}>
        <span className={styles.author}>{mine ? t("chat.you") : author?.name || "Someone"}</span>
        <div className={styles.bubble}>
          <PlainText text={message.content} />
        </div>
        {meta.steer === "add" && <span className={styles.tag}>{t("chat.added")}</span>}
      </div>
    );
  }
  return (
    <div className={styles.message}>
      <span className={styles.author}>{t("chat.zan")}</span>
      <div className={styles.answer}>
        <Body message={message} />
        {meta.pendingAction && (
          <ActionCard
            action={meta.pendingAction}
            open={newest && canWrite}
            answered={answered}
            onAnswer={(yes) => actions.answerCard(message.id, meta.pendingAction!, yes)}
          />
        )}
        {newest && canWrite && meta.suggestions.length > 0 && (
          <div className={styles.chips}>
            {meta.suggestions.map((s) => (
              <button key={s} className={styles.chip} onClick={() => actions.send(s)}>
                {s}
              </button>
            ))}
          </div>
        )}
        {meta.citations.length > 0 && (
          <>
            <span className={styles.meta}>{t("chat.sources")}</span>
            <ul className={styles.sources}>
              {meta.citations.map((c, i) => {
                const href = safeHref(c.url);
                return <li key={i}>{href ? <ExternalLink href={href} label={c.title} className={md.link} /> : c.title}</li>;
              })}
            </ul>
          </>
        )}
        <Trace steps={meta.trace} />
        <AnswerFacts message={message} />
      </div>
    </div>
  );
});

/** What this screen shows of its own. */
export const LocalView = memo(function LocalView({
  item,
  actions,
}: {
  item: Exclude<LocalItem, { kind: "answer" }>;
  actions: MessageActions;
}) {
  const { t } = useI18n();
  if (item.kind === "note")
    return (
      <p className={styles.note} role="alert">
        {item.text}
      </p>
    );
  return (
    <div className={`${styles.message} ${styles.mine}`}>
      <span className={styles.author}>{t("chat.you")}</span>
      <div className={styles.bubble}>
        <PlainText text={item.text} />
      </div>
      {item.added && <span className={styles.tag}>{t("chat.added")}</span>}
      {item.state === "waiting" && <span className={styles.state}>{WAITING_PREVIOUS}</span>}
      {/* In words only: the turn's progress below has the one spinner of the wait. */}
      {item.state === "sending" && <span className={styles.state}>{t("chat.sending")}</span>}
      {item.state === "unsent" && (
        <span className={styles.state}>
          {t("chat.unsent")}
          <button className="link" onClick={() => actions.resend(item.key)}>
            {t("chat.sendAgain")}
          </button>
        </span>
      )}
    </div>
  );
});
