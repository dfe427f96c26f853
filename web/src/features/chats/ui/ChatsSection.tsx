// The chats screen: the shown chat's widget (every ready chat keeps its widget mounted, hidden
// unless shown, so it stays where the person left it), or why it is not there yet.
import { lazy, Suspense, useState } from "react";
import { useSession } from "../../../services/services";
import { useView, useViewStore } from "../../navigation/view";
import { useChats } from "../context";
import { useI18n } from "../../../i18n/i18n";
import { shallowEqual, useSelector, useStoreState } from "../../../lib/store";
import { Spinner, CenteredSpinner } from "../../../ui/Spinner";
import { SEAT_CODES } from "../errors";
import type { RelayState } from "../relay/client";
import type { AppChatConnection } from "../session/connection";
import { useRelayState } from "../widget/hooks";
import { Confirm } from "../../../ui/Confirm";
import styles from "./chats.module.css";

const ChatWidget = lazy(() => import("../widget/ChatWidget"));

/** The header's state line; for a ready chat it follows the relay, as the chat's own notice does. */
function stateText(
  connection: AppChatConnection | undefined,
  relay: RelayState | null,
  enabled: boolean,
  t: ReturnType<typeof useI18n>["t"],
): string {
  if (!enabled) return t("chats.state.notLoaded");
  switch (connection?.status.kind) {
    case "ready":
      if (relay === "ready") return t("chats.state.connected");
      if (relay === "closed") return t("chats.state.reconnecting");
      if (relay === "failed") return t("chats.state.notConnected");
      return t("chats.state.connecting");
    case "connecting":
      return t("chats.state.connecting");
    default:
      return t("chats.state.notConnected");
  }
}

function SeatButton({ chatId, name }: { chatId: string; name: string }) {
  const { chats } = useChats();
  const { t } = useI18n();
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const take = async () => {
    setBusy(true);
    setFailure(await chats.takeSeat(chatId));
    setBusy(false);
    setAsking(false);
  };
  return (
    <>
      <button className="button" onClick={() => setAsking(true)}>
        {t("chats.takeSeat")}
      </button>
      {failure && (
        <p className={styles.failure} role="alert">
          <strong>{t("chats.seat.failed")}</strong> {failure}
        </p>
      )}
      <Confirm
        open={asking}
        onOpenChange={setAsking}
        title={t("chats.seat.title")}
        body={t("chats.seat.body", { name })}
        cancel={t("chats.cancel")}
        confirm={
          <>
            {busy && <Spinner />} {t("chats.seat.confirm")}
          </>
        }
        busy={busy}
        waits
        onConfirm={() => void take()}
      />
    </>
  );
}

function NotReady({ chatId }: { chatId: string }) {
  const { chats } = useChats();
  const view = useViewStore();
  const { t } = useI18n();
  useSelector(chats.manager.changes, (s) => s.version);
  const signedIn = useSession((s) => s.identity !== null);
  const app = chats.list.find(chatId);
  if (!app) return null;
  const connection = chats.manager.get(chatId);
  const status = connection?.status;
  if (!app.enabled) {
    return (
      <div className={styles.notice}>
        <p>{t("chats.state.notLoaded")}</p>
        <button className="button primary" onClick={() => chats.list.update(chatId, { enabled: true })}>
          {t("chats.settings.load")}
        </button>
      </div>
    );
  }
  if (status?.kind === "error") {
    const seat = SEAT_CODES.includes(status.code) && signedIn && Boolean(app.identityAppUuid);
    return (
      <div className={styles.notice} role="alert">
        <h2>{t("chats.couldntOpen", { name: app.name })}</h2>
        <p>{status.message}</p>
        <div className="row">
          {seat && <SeatButton chatId={chatId} name={app.name} />}
          <button className="button primary" onClick={() => chats.retry(chatId)}>
            {t("chats.tryAgain")}
          </button>
        </div>
      </div>
    );
  }
  if (status?.kind === "connecting" || (chats.manager.configured && !status)) {
    return (
      <div className={styles.notice}>
        <p className={styles.waitLine}>
          <Spinner /> {t("chats.opening", { name: app.name })}
        </p>
        <button className="button" onClick={() => chats.disconnect(chatId)}>
          {t("chats.cancelOpening")}
        </button>
      </div>
    );
  }
  return (
    <div className={styles.notice}>
      <p>{t("chats.state.notConnected")}</p>
      <button className="button primary" onClick={() => chats.open(chatId)} disabled={!chats.manager.configured && !view.get().chatsOnly}>
        {t("chats.menu.connect")}
      </button>
    </div>
  );
}

export default function ChatsSection() {
  const { chats } = useChats();
  const { t } = useI18n();
  const { apps } = useStoreState(chats.list);
  useSelector(chats.manager.changes, (s) => s.version);
  useSelector(chats.roomsChanged, (s) => s.version);
  const { shownId, deepLink } = useView((v) => ({ shownId: v.plimChatId, deepLink: v.plimDeepLink }), shallowEqual);
  const shown = shownId ? chats.list.find(shownId) : undefined;
  const connection = shown ? chats.manager.get(shown.id) : undefined;
  const relay = useRelayState(shown ? chats.rooms.get(shown.id) : undefined);

  const ready = [...chats.rooms.entries()];
  return (
    <section className={`chats-section ${styles.section}`} aria-labelledby="view-title">
      <header className={styles.head}>
        <div className={styles.headText}>
          <h1 id="view-title">{shown?.name ?? t("chats.title")}</h1>
          {/* Without chats the notice below says so; "0 app chats" above it would say it twice. */}
          <p className="muted small" aria-live="polite">
            {shown ? stateText(connection, relay, shown.enabled, t) : apps.length > 0 ? t("chats.count", { n: apps.length }) : ""}
          </p>
        </div>
        {shown && connection?.status.kind === "error" && (
          <button className="button small" onClick={() => chats.retry(shown.id)}>
            {t("chats.toolbarTryAgain")}
          </button>
        )}
      </header>
      <div className={styles.body}>
        <Suspense fallback={<CenteredSpinner label={t("app.loading")} />}>
          {ready.map(([id, room]) => {
            const status = chats.manager.get(id)?.status;
            if (status?.kind !== "ready") return null;
            const isShown = id === shownId;
            return (
              <div key={id} className={styles.widgetSlot} hidden={!isShown}>
                <ChatWidget
                  chatId={id}
                  room={room}
                  opened={status.opened}
                  client={status.client}
                  shown={isShown}
                  deepLink={isShown && deepLink?.chatId === id ? deepLink : null}
                />
              </div>
            );
          })}
        </Suspense>
        {shown && connection?.status.kind !== "ready" && <NotReady chatId={shown.id} />}
        {!shown && (
          <div className={styles.notice}>
            {apps.length === 0 ? (
              <>
                <h2>{t("chats.empty")}</h2>
                <p className="muted">{t("chats.emptyHint")}</p>
                <button className="button primary" onClick={() => chats.sheet.set({ open: "add" })}>
                  {t("chats.add")}
                </button>
              </>
            ) : (
              <p className="muted">{t("chats.choose")}</p>
            )}
          </div>
        )}
      </div>
    </section>
  );
}
