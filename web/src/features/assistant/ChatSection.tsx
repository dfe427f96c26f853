// The chat section: the person's conversations with ZAN (their own and those shared with them)
// beside the open conversation, or a new chat. In a narrow window one of the two shows at a
// time, with a way to the other.
import { useEffect, useState } from "react";
import { useSession } from "../../services/services";
import { useAssistant } from "./context";
import { useView } from "../navigation/view";
import { useI18n } from "../../i18n/i18n";
import { shallowEqual, Store, useSelector } from "../../lib/store";
import type { FailureKind } from "../../session/errors";
import { failureKey, noteFailure } from "../../session/failure";
import { isStale } from "../../session/orgSession";
import { Confirm } from "../../ui/Confirm";
import { ListColumn } from "../../ui/ListColumn";
import { Spinner } from "../../ui/Spinner";
import { TimeText } from "../../ui/TimeText";
import { Composer } from "./Composer";
import type { OpenConversation } from "./conversation";
import { Trace, type MessageActions } from "./MessageItem";
import { MessageList } from "./MessageList";
import { isShared, shownTitle, type Conversation } from "./model";
import { NOT_SHARED } from "./texts";
import { idleActivity, type ConversationActivity } from "./turns";
import styles from "./chat.module.css";

/** Read while there are no turns (signed out, or the organization is still being entered). */
const NO_TURNS = new Store<Record<string, ConversationActivity>>({});

function ConversationRows({
  label,
  items,
  selected,
  onSelect,
}: {
  label: string;
  items: Conversation[];
  selected: string | null;
  onSelect: (c: Conversation) => void;
}) {
  if (items.length === 0) return null;
  return (
    <section className={styles.group} aria-label={label}>
      <h3>{label}</h3>
      <ListColumn<Conversation>
        label={label}
        items={items}
        keyOf={(c) => c.id}
        selected={selected}
        onSelect={onSelect}
        row={(c) => {
          const owner = c.owner && !c.isOwner ? c.owner.name : "";
          return (
            <>
              <span className={styles.rowTitle}>{shownTitle(c)}</span>
              <span className={styles.rowMeta}>
                {owner}
                {owner && c.updatedAt && " · "}
                {c.updatedAt && <TimeText when={c.updatedAt} />}
              </span>
            </>
          );
        }}
      />
    </section>
  );
}

function ConversationList({ selected, onPicked }: { selected: string | null; onPicked: () => void }) {
  const { assistant } = useAssistant();
  const { t } = useI18n();
  const { conversations, shared, loading, loaded, error } = useSelector(
    assistant,
    (s) => ({
      conversations: s.conversations,
      shared: s.shared,
      loading: s.loading,
      loaded: s.loaded,
      error: s.error,
    }),
    shallowEqual,
  );
  const pick = (c: Conversation) => {
    onPicked();
    assistant.openChat(c.id);
  };
  return (
    <nav className={styles.listPane} aria-label={t("chat.list")}>
      <div className={styles.listHead}>
        <h2>{t("chat.list")}</h2>
        <button
          className="button small"
          aria-keyshortcuts="Control+N"
          onClick={() => {
            onPicked();
            assistant.openChat(null);
          }}
        >
          {t("chat.new")}
        </button>
      </div>
      <div className={styles.listScroll}>
        {!loaded && loading && <Spinner label={t("chat.loading")} />}
        {error && !loaded && (
          <div className="small" role="alert">
            <p>{t("chat.loadFailed", { reason: t(failureKey(error)) })}</p>
            <button className="button small" onClick={() => void assistant.loadConversations()}>
              {t("chat.retry")}
            </button>
          </div>
        )}
        {loaded && conversations.length === 0 && shared.length === 0 && <p className="muted small">{t("chat.empty")}</p>}
        <ConversationRows label={t("chat.yours")} items={conversations} selected={selected} onSelect={pick} />
        <ConversationRows label={t("chat.shared")} items={shared} selected={selected} onSelect={pick} />
      </div>
    </nav>
  );
}

/** A new chat: the first message creates the conversation, which then opens and sends it. */
function NewChat({ showList }: { showList: () => void }) {
  const { assistant } = useAssistant();
  const { t } = useI18n();
  const [wait, setWait] = useState<AbortController | null>(null);
  const [failure, setFailure] = useState<FailureKind | null>(null);
  const start = async (text: string): Promise<boolean> => {
    const controller = new AbortController();
    setWait(controller);
    setFailure(null);
    try {
      const id = await assistant.createConversation(text, { signal: controller.signal });
      if (controller.signal.aborted) return false;
      assistant.setDraft("", "");
      assistant.queueFirstMessage(id, text);
      assistant.openChat(id);
      return true;
    } catch (error) {
      if (!controller.signal.aborted && !isStale(error)) setFailure(noteFailure("chats: starting a chat", error));
      return false;
    } finally {
      setWait((w) => (w === controller ? null : w));
    }
  };
  return (
    <div className={styles.start}>
      <div className={styles.paneHead}>
        <button className={`button ghost small ${styles.back}`} onClick={showList}>
          ‹ {t("chat.allChats")}
        </button>
        <h1 id="view-title">{t("chat.new")}</h1>
      </div>
      <p className="muted">{t("chat.newLede")}</p>
      {failure && (
        <p className={styles.note} role="alert">
          {t("chat.startFailed", { reason: t(failureKey(failure)) })}
        </p>
      )}
      {wait && (
        <div className={styles.progress} role="status">
          <Spinner />
          <span className={styles.progressLine}>{t("chat.starting")}</span>
          <button
            className="button small"
            onClick={() => {
              wait.abort();
              setWait(null);
            }}
          >
            {t("chat.cancel")}
          </button>
        </div>
      )}
      <Composer
        initial={assistant.draft("")}
        onDraft={(d) => assistant.setDraft("", d)}
        onSend={start}
        disabled={wait !== null}
        autoFocus
      />
    </div>
  );
}

function ArchiveButton({ id }: { id: string }) {
  const { assistant } = useAssistant();
  const { t } = useI18n();
  return (
    <Confirm
      title={t("chat.archiveTitle")}
      body={t("chat.archiveBody")}
      cancel={t("chat.cancel")}
      confirm={t("chat.archive")}
      danger
      onConfirm={() => void assistant.archiveConversation(id)}
      trigger={<button className="button ghost small">{t("chat.archive")}</button>}
    />
  );
}

/** The progress of an answer under way, with Stop. */
function Progress({ view, canWrite }: { view: OpenConversation; canWrite: boolean }) {
  const { assistant } = useAssistant();
  const { t } = useI18n();
  const turns = useSelector(assistant, (s) => s.chat?.turns ?? null);
  const activity = useSelector(turns ?? NO_TURNS, (s) => s[view.id] ?? idleActivity);
  const line = activity.progress ?? activity.remoteProgress;
  if (!line) return <div className={styles.progress} aria-hidden="true" />;
  return (
    <div className={styles.progress}>
      <Spinner />
      <span className={styles.progressLine} role="status">
        {line}
      </span>
      {activity.running && <Trace steps={activity.trace} live />}
      {activity.running && canWrite && (
        <button className="button small" onClick={() => void view.stop()}>
          {t("chat.stop")}
        </button>
      )}
    </div>
  );
}

function OpenView({ view, showList }: { view: OpenConversation; showList: () => void }) {
  const { assistant } = useAssistant();
  const { t } = useI18n();
  const state = useSelector(view, (s) => s);
  const fromList = useSelector(
    assistant,
    (s) => s.conversations.find((c) => c.id === view.id) ?? s.shared.find((c) => c.id === view.id) ?? null,
  );
  const conversation = state.conversation ?? fromList;
  const me = useSession((s) => s.identity?.userUuid ?? "");
  const running = useSelector(assistant, (s) => s.chat?.turns ?? null);
  const turnRunning = useSelector(running ?? NO_TURNS, (s) => s[view.id]?.running ?? false);
  const canWrite = view.canWrite;
  const actions: MessageActions = {
    answerCard: (id, action, yes) => view.answerCard(id, action, yes),
    send: (text) => view.send(text),
    resend: (key) => view.resend(key),
  };
  const title = conversation ? shownTitle(conversation) : t("section.chat");
  return (
    <>
      <div className={styles.paneHead}>
        <button className={`button ghost small ${styles.back}`} onClick={showList}>
          ‹ {t("chat.allChats")}
        </button>
        <h1 id="view-title" title={title}>
          {title}
        </h1>
        {conversation && !conversation.isOwner && conversation.owner && (
          <span className={styles.badge}>{t("chat.sharedBy", { name: conversation.owner.name })}</span>
        )}
        {conversation && conversation.isOwner && isShared(conversation) && (
          <span className={styles.badge}>{t("chat.sharedWith", { count: conversation.participantCount })}</span>
        )}
        {(conversation?.isOwner ?? true) && !state.notShared && <ArchiveButton id={view.id} />}
      </div>
      {state.status === "loading" && (
        <div className={styles.center} role="status">
          <Spinner />
          <span className="muted">{t("chat.historyLoading")}</span>
        </div>
      )}
      {state.status === "failed" && (
        <div className={styles.center} role="alert">
          <p>{t("chat.historyFailed", { reason: t(failureKey(state.error ?? "server")) })}</p>
          <button className="button" onClick={() => view.retry()}>
            {t("chat.retry")}
          </button>
        </div>
      )}
      {state.status === "ready" && <MessageList view={state} me={me} canWrite={canWrite && !turnRunning} actions={actions} />}
      {state.notShared ? (
        <p className={styles.note} role="alert">
          {NOT_SHARED} {t("chat.leftShared")}
        </p>
      ) : (
        <>
          <Progress view={view} canWrite={canWrite} />
          {canWrite ? (
            <Composer
              key={view.id}
              initial={assistant.draft(view.id)}
              onDraft={(d) => assistant.setDraft(view.id, d)}
              onSend={(text) => {
                view.send(text);
                return true;
              }}
              disabled={state.status !== "ready"}
              extra={(text, clear) =>
                turnRunning && state.canSteer && text.trim() ? (
                  <button
                    className="button small"
                    onClick={() => {
                      void view.addToAnswer(text);
                      clear();
                    }}
                  >
                    {t("chat.addToAnswer")}
                  </button>
                ) : null
              }
            />
          ) : (
            state.status === "ready" && <p className={styles.readOnly}>{t("chat.readOnly")}</p>
          )}
        </>
      )}
    </>
  );
}

function ConversationPane({ id, showList }: { id: string; showList: () => void }) {
  const { assistant } = useAssistant();
  const { t } = useI18n();
  const chat = useSelector(assistant, (s) => s.chat);
  useEffect(() => {
    if (!chat) return;
    assistant.hold(id);
    return () => assistant.release(id);
  }, [assistant, chat, id]);
  const view = useSelector(assistant.screens, (s) => s[id] ?? null);
  if (!view)
    return (
      <div className={styles.center}>
        <Spinner label={t("chat.historyLoading")} />
      </div>
    );
  return <OpenView view={view} showList={showList} />;
}

export default function ChatSection() {
  const conversationId = useView((v) => v.conversationId);
  const [listShown, setListShown] = useState(false);
  return (
    <div className={styles.frame} data-fill-view>
      <div className={styles.chat} data-list={listShown ? "true" : "false"}>
        <ConversationList selected={conversationId} onPicked={() => setListShown(false)} />
        <div className={styles.pane}>
          {conversationId ? (
            <ConversationPane key={conversationId} id={conversationId} showList={() => setListShown(true)} />
          ) : (
            <NewChat showList={() => setListShown(true)} />
          )}
        </div>
      </div>
    </div>
  );
}
