// The Needs-you panel on the overview: what needs the person now (critical, warning), then what
// is worth a look (info, next steps); each row opens where it is fixed, can go to ZAN, or can be
// snoozed or dismissed.
import * as Menu from "@radix-ui/react-dropdown-menu";
import { useEffect, useState } from "react";
import { useAttention } from "./context";
import { useI18n, type MessageKey } from "../../i18n/i18n";
import type { Clock } from "../../lib/clock";
import { shallowEqual, useSelector } from "../../lib/store";
import { ageText, clockTime, momentText } from "../../lib/times";
import type { FailureKind } from "../../session/errors";
import { failureKey, noteFailure } from "../../session/failure";
import { Spinner } from "../../ui/Spinner";
import { STALE_LIST_MS, type Attention } from "./feed";
import { isUrgent, visibleItems, type AttentionItem } from "./model";
import { destinationOf } from "./open";
import styles from "./attention.module.css";

/** The time now, renewed every minute (the stale chip and the ages follow it). */
function useNow(clock: Clock, everyMs = 60_000): number {
  const [now, setNow] = useState(() => clock.now());
  useEffect(() => {
    const id = clock.setInterval(() => setNow(clock.now()), everyMs);
    return () => clock.clearInterval(id);
  }, [clock, everyMs]);
  return now;
}

function Row({ item, attention, fresh, now }: { item: AttentionItem; attention: Attention; fresh: boolean; now: number }) {
  const { t, locale } = useI18n();
  const [handoffError, setHandoffError] = useState<FailureKind | null>(null);
  const [sending, setSending] = useState(false);
  const severity = t(`attention.severity.${item.severity}` as MessageKey);
  const chat = destinationOf(item).kind === "chat";
  const meta = [
    item.detail,
    item.label,
    item.count !== null ? t("attention.count", { count: item.count }) : null,
    ageText(item.since, now, locale),
  ].filter((x): x is string => !!x);
  const sendToZan = async () => {
    setSending(true);
    setHandoffError(null);
    try {
      await attention.sendToZan(item);
    } catch (error) {
      setHandoffError(noteFailure("attention: handing an item to ZAN", error));
    } finally {
      setSending(false);
    }
  };
  return (
    <li className={styles.row}>
      <div className={styles.rowLine}>
        <button className={styles.open} onClick={() => attention.openItem(item)}>
          <span className={`${styles.dot} ${styles[item.severity]}`} role="img" aria-label={severity} title={severity} />
          <span className={styles.text}>
            <span className={styles.itemText}>{item.text}</span>
            {fresh && <span className={styles.fresh}>{t("attention.new")}</span>}
            {meta.length > 0 && <span className={styles.meta}>{meta.join(" · ")}</span>}
          </span>
        </button>
        {!chat && (
          <button className="button small" title={t("attention.sendToZanHint")} disabled={sending} onClick={() => void sendToZan()}>
            {sending ? <Spinner /> : null}
            {t("attention.sendToZan")}
          </button>
        )}
        <Menu.Root>
          <Menu.Trigger className="icon-button" aria-label={t("attention.menu")} title={t("attention.menu")}>
            ⋯
          </Menu.Trigger>
          <Menu.Portal>
            <Menu.Content className="menu" align="end" sideOffset={4}>
              <Menu.Item className="menu-item" onSelect={() => void attention.snoozeHour(item)}>
                {t("attention.snoozeHour")}
              </Menu.Item>
              <Menu.Item className="menu-item" onSelect={() => void attention.snoozeTomorrow(item)}>
                {t("attention.tomorrow")}
              </Menu.Item>
              <Menu.Item className="menu-item" title={t("attention.dismissHint")} onSelect={() => void attention.dismiss(item)}>
                <span className={styles.menuText}>
                  {t("attention.dismiss")}
                  <span className={styles.menuHint}>{t("attention.dismissHint")}</span>
                </span>
              </Menu.Item>
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
      </div>
      {handoffError && (
        <p className={styles.error} role="alert">
          {t("attention.handoffFailed", { reason: t(failureKey(handoffError)) })}
        </p>
      )}
    </li>
  );
}

/** A failed read with nothing to show: what went wrong, what to do, and Retry. */
function ReadFailed({ attention, failure }: { attention: Attention; failure: FailureKind }) {
  const { t } = useI18n();
  const [retrying, setRetrying] = useState(false);
  const retry = async () => {
    setRetrying(true);
    try {
      await attention.retryRead();
    } finally {
      setRetrying(false);
    }
  };
  return (
    <div className={styles.failed}>
      <span role="alert">{t("attention.readFailed", { reason: t(failureKey(failure)) })}</span>
      <button className="button small" disabled={retrying} onClick={() => void retry()}>
        {retrying && <Spinner label={t("attention.retrying")} />}
        {t("attention.retry")}
      </button>
    </div>
  );
}

export default function NeedsYou() {
  const { attention, clock, openSettings } = useAttention();
  const { t, locale } = useI18n();
  const enabled = useSelector(attention.prefs, (p) => p.enabled);
  const state = useSelector(attention, (s) => s);
  const { readAt, rev } = useSelector(attention, (s) => ({ readAt: s.readAt, rev: s.rev }), shallowEqual);
  const now = useNow(clock);
  if (!enabled) {
    return (
      <section className={styles.panel} aria-labelledby="needs-you-title">
        <h2 id="needs-you-title" className={styles.title}>
          {t("attention.heading")}
        </h2>
        <p className={styles.off}>
          {t("attention.off")}
          <button className="button small" onClick={() => openSettings("notifications")}>
            {t("attention.turnOn")}
          </button>
        </p>
      </section>
    );
  }
  const visible = visibleItems(state.items);
  const urgent = visible.filter(isUrgent);
  const worth = visible.filter((i) => !isUrgent(i));
  const computed = state.computedAt ? Date.parse(state.computedAt) : NaN;
  const stale = !Number.isNaN(computed) && now - computed > STALE_LIST_MS;
  const notChecking = state.homeUuid !== null && (state.heartbeat === "failed" || state.heartbeat === "off");
  const neverRead = readAt === 0 && rev === 0 && state.items.length === 0;
  const brief = state.brief && (state.brief.fresh.length > 0 || state.brief.resolved > 0) ? state.brief : null;
  return (
    <section className={styles.panel} aria-labelledby="needs-you-title">
      <header className={styles.head}>
        <div className={styles.headText}>
          <h2 id="needs-you-title" className={styles.title}>
            {t("attention.heading")}
          </h2>
          <span className={styles.lede}>{t("attention.lede")}</span>
        </div>
        {stale && (
          <span className={styles.chip} title={t("attention.staleHint")}>
            {t("attention.stale", { time: clockTime(computed, locale) })}
          </span>
        )}
        {notChecking && (
          <button className="button small" title={t("attention.notCheckingHint")} onClick={() => void attention.retryHeartbeat()}>
            {t("attention.notChecking")}
          </button>
        )}
      </header>
      {brief && (
        <p className={styles.brief}>
          <span>
            {t("attention.brief", { since: momentText(brief.since, locale), fresh: brief.fresh.length, resolved: brief.resolved })}
          </span>
          <button className="button small" onClick={() => attention.clearBrief()}>
            {t("attention.gotIt")}
          </button>
        </p>
      )}
      {urgent.length > 0 ? (
        <ul className={styles.list}>
          {urgent.map((i) => (
            <Row key={i.id} item={i} attention={attention} fresh={brief?.fresh.includes(i.id) ?? false} now={now} />
          ))}
        </ul>
      ) : state.readFailure && state.items.length === 0 ? (
        <ReadFailed attention={attention} failure={state.readFailure} />
      ) : state.loading && neverRead ? (
        <p className={styles.empty} role="status">
          <Spinner /> {t("attention.checking")}
        </p>
      ) : (
        <p className={styles.empty}>{t("attention.nothing")}</p>
      )}
      {worth.length > 0 && (
        <>
          <h3 className={styles.sub}>{t("attention.worth")}</h3>
          <ul className={styles.list}>
            {worth.map((i) => (
              <Row key={i.id} item={i} attention={attention} fresh={false} now={now} />
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
