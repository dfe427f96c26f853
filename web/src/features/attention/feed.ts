// The Needs-you feed of the window's organization: read from its Home surface, kept current by
// the surface's stream and by checks on the tick, announced as banners, snoozed or dismissed
// by the person, and opened where each item can be fixed.
import { errorText, openExternal } from "../../native";
import type { Clock, TimerId } from "../../lib/clock";
import { decodeOr, optText, v } from "../../lib/decode";
import { Store } from "../../lib/store";
import type { Toasts } from "../../lib/toasts";
import { languageStore, t } from "../../i18n/i18n";
import type { AppSession, LiveParts } from "../../session/appSession";
import { failureKind, type FailureKind } from "../../session/errors";
import { failureReason } from "../../session/failure";
import { isStale, StaleError } from "../../session/orgSession";
import { orgId } from "../../session/orgId";
import type { openStream } from "../../session/stream";
import type { TrayItem } from "../../native/contract";
import type { AttentionSource } from "../notifications/badge";
import type { Notify } from "../notifications/announcers";
import { attentionBrief } from "../notifications/texts";
import type { Navigation } from "../navigation/navigation";
import { diffAnnounced, inQuietHours, planBanners } from "./banners";
import { answerHeartbeat, isUrgent, listSchema, visibleItems, type AttentionItem, type AttentionList, type Heartbeat } from "./model";
import { destinationOf, handoffMessage, SEND_TO_ZAN_ASK, sendToZanTitle } from "./open";
import { announcedFor, lastActiveFor, PrefsStore } from "./prefs";
import { AttentionStream } from "./stream";

export const WAKE_GAP_MS = 120_000;
export const BRIEF_AWAY_MS = 7_200_000;
export const BRIEF_WINDOW_MS = 120_000;
export const AWAY_MS = 600_000;
export const TOUCH_MS = 600_000;
export const POLL_MS = 300_000;
export const SAFETY_POLL_MS = 1_800_000;
export const TICK_NOW_REFRESH_MS = 30_000;
export const CHANGE_REFRESH_MS = 500;
export const FOCUS_REFRESH_MS = 60_000;
export const ACTIVE_WRITE_MS = 60_000;
export const STALE_LIST_MS = 1_800_000;
/** At most this many critical banners the first time a feed announces; the rest join one summary. */
export const FIRST_CRITICAL_BANNERS = 3;

export interface Brief {
  since: number;
  fresh: string[];
  resolved: number;
}

export interface AttentionState {
  org: string | null;
  homeUuid: string | null;
  items: AttentionItem[];
  rev: number;
  computedAt: string | null;
  heartbeat: Heartbeat;
  loading: boolean;
  error: string | null;
  /** What kind of failure the last read of the list met; null once a read succeeds. */
  readFailure: FailureKind | null;
  readAt: number;
  live: boolean;
  brief: Brief | null;
}

export const resetState = (org: string | null = null): AttentionState => ({
  org,
  homeUuid: null,
  items: [],
  rev: 0,
  computedAt: null,
  heartbeat: "unknown",
  loading: false,
  error: null,
  readFailure: null,
  readAt: 0,
  live: false,
  brief: null,
});

export type AckAction = "snooze" | "dismiss";

const readFailed = (error: unknown) => ({ error: errorText(error), readFailure: failureKind(error) });

/** What the conversations feature offers for handing an item to ZAN. */
export interface Handoff {
  createConversation(text: string, options: { title?: string }): Promise<string>;
  queueFirstMessage(conversationId: string, text: string): void;
  openChat(conversationId: string): void;
}

type Listened = Pick<Window, "addEventListener" | "removeEventListener">;

export interface AttentionDeps {
  session: AppSession;
  navigation: Navigation;
  toasts: Toasts;
  clock: Clock;
  notify: Notify;
  handoff: Handoff;
  /** Runs a navigation on the trail (so Back returns). */
  follow(action: () => void): void;
  /** Where focus and blur are heard (the window). */
  target?: Listened | null;
  openStream?: typeof openStream;
}

export class Attention extends Store<AttentionState> {
  readonly prefs = new PrefsStore();
  private session: AppSession;
  private clock: Clock;
  private stream: AttentionStream;
  private started = false;
  private pendingAcks = new Set<string>();
  private lastTick: number | null = null;
  private lastTouch = 0;
  private lastActiveWrite = 0;
  private blurAt: number | null = null;
  private briefWindowEnd = 0;
  private refreshTimer: TimerId | null = null;
  /** When the planned read is due (clock time); meaningful while `refreshTimer` is set. */
  private refreshDue = 0;
  private handlersAdded = false;
  /** The next announcement is the first of this feed: its critical banners are capped. */
  private firstAnnouncement = true;

  constructor(private deps: AttentionDeps) {
    super(resetState());
    this.session = deps.session;
    this.clock = deps.clock;
    this.stream = new AttentionStream({
      clock: deps.clock,
      token: () => this.session.token(),
      identityOrganization: () => this.session.get().identity?.org ?? null,
      setLive: (live) => this.patch({ live }),
      changed: () => this.scheduleRefresh(CHANGE_REFRESH_MS),
      log: (line) => console.warn(line),
      open: deps.openStream,
    });
    deps.navigation.handle({ openAttentionItem: (id) => this.openItemById(id) });
    this.prefs.subscribe(() => this.prefsChanged());
  }

  readonly parts: LiveParts = {
    name: "attention",
    arm: () => this.start(),
    organizationChanged: () => this.start(),
    tickBeforeBoard: () => this.onTick(),
    disarm: () => this.stop(),
  };

  /** The badge's view of the feed: visible urgent items. */
  readonly badgeSource: AttentionSource = {
    urgentCount: () => this.urgentCount(),
    trayItems: (n) => this.trayItems(n),
    subscribe: (listener) => this.subscribe(listener),
  };

  visible(): AttentionItem[] {
    return visibleItems(this.get().items);
  }

  urgentCount(): number {
    return this.visible().filter(isUrgent).length;
  }

  trayItems(n: number): TrayItem[] {
    return this.visible()
      .filter(isUrgent)
      .slice(0, n)
      .map((i) => ({ id: i.id, label: i.text }));
  }

  private identityOrg(): string | null {
    return this.session.get().identity?.organizationUuid ?? null;
  }

  private sameOrg(org: string | null): boolean {
    return org !== null && orgId(org) === orgId(this.get().org);
  }

  private lang(): string {
    const locale = languageStore.get().locale;
    return locale === "pt-BR" ? "pt" : locale;
  }

  /** Runs a Home surface operation for the window's organization; "error" in the answer fails it where asked. */
  private async api(type: string, args: Record<string, unknown>, failOnError = false): Promise<Record<string, unknown>> {
    const org = this.session.org();
    if (!org) throw new StaleError();
    const answer = await org.guard(org.workflows.run(type, { organization_uuid: this.identityOrg(), ...args }));
    const error = decodeOr(optText, answer.error, null);
    if (failOnError && error?.trim()) throw new Error(error);
    return answer;
  }

  // ------------------------------------------------------------ life

  start(): void {
    this.started = true;
    const org = this.identityOrg();
    // Stryker disable next-line ConditionalExpression: the session arms the feed only with an organization
    if (!org) return;
    if (!this.prefs.get().enabled) {
      this.reset(null);
      return;
    }
    // Stryker disable next-line ConditionalExpression: for the same organization start runs again only before its Home was read, with nothing yet to keep
    if (!this.sameOrg(org)) this.reset(org);
    this.addHandlers();
    const now = this.clock.now();
    this.lastTick = now;
    const lastActive = lastActiveFor(org);
    const before = lastActive.get();
    if (before > 0 && now - before >= BRIEF_AWAY_MS && !this.get().brief) this.beginBrief(before);
    lastActive.set(now);
    this.lastActiveWrite = now;
    if (!this.get().loading) void this.loadHome(org);
  }

  stop(): void {
    this.started = false;
    this.removeHandlers();
    this.reset(null);
  }

  /** Everything back to nothing for `org` (the stream, a scheduled read, pending hides, the brief). */
  private reset(org: string | null): void {
    this.stream.stop();
    if (this.refreshTimer !== null) this.deps.clock.clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
    this.pendingAcks.clear();
    this.briefWindowEnd = 0;
    this.lastTouch = 0;
    this.firstAnnouncement = true;
    this.set(resetState(org));
  }

  private prefsChanged(): void {
    if (!this.started) return;
    if (!this.prefs.get().enabled) this.reset(null);
    else if (!this.get().org) this.start();
  }

  private async loadHome(org: string): Promise<void> {
    this.patch({ loading: true });
    try {
      const home = await this.api("data.zan.surface.home", { lang: this.lang() }, true);
      if (!this.sameOrg(org)) return;
      const surface = decodeOr(optText, home.surface_uuid, null);
      if (surface) {
        this.patch({ homeUuid: surface, heartbeat: answerHeartbeat(home) });
        this.apply(org, v.parse(listSchema, home));
      } else {
        const created = await this.createHome();
        if (!this.sameOrg(org)) return;
        this.patch({ homeUuid: created.surface, heartbeat: created.heartbeat, error: null, readFailure: null, readAt: this.clock.now() });
      }
      this.stream.start(this.get().homeUuid!, orgId(org));
      void this.tickNow();
    } catch (error) {
      if (isStale(error) || !this.sameOrg(org)) return;
      this.patch(readFailed(error));
    } finally {
      if (this.sameOrg(org)) this.patch({ loading: false });
    }
  }

  private async createHome(): Promise<{ surface: string; heartbeat: Heartbeat }> {
    const created = await this.api("zan.surface.create", { home: true, lang: this.lang() });
    const surface = decodeOr(optText, created.surface_uuid, null);
    if (!surface) throw new Error(decodeOr(optText, created.error, null) ?? "No Home came back");
    return { surface, heartbeat: answerHeartbeat(created) };
  }

  // ------------------------------------------------------------ pace

  /** Every tick while signed in. */
  onTick(): void {
    if (!this.started || !this.prefs.get().enabled) return;
    const now = this.clock.now();
    const gap = this.lastTick === null ? 0 : now - this.lastTick;
    const woke = this.lastTick !== null && gap >= WAKE_GAP_MS;
    this.lastTick = now;
    const org = this.identityOrg();
    if (!org || !this.sameOrg(org)) {
      this.stream.stop();
      this.start();
      return;
    }
    const state = this.get();
    if (!state.homeUuid) {
      if (!state.loading) this.start();
      return;
    }
    if (now - this.lastActiveWrite >= ACTIVE_WRITE_MS) {
      lastActiveFor(org).set(now);
      this.lastActiveWrite = now;
    }
    if (woke) {
      if (gap >= BRIEF_AWAY_MS) this.beginBrief(now - gap);
      void this.tickNow();
      return;
    }
    if (now - this.lastTouch >= TOUCH_MS) {
      this.lastTouch = now;
      void this.touch(org, state.homeUuid);
    }
    if (now - state.readAt >= (state.live ? SAFETY_POLL_MS : POLL_MS)) void this.refresh();
  }

  private async touch(org: string, surface: string): Promise<void> {
    try {
      const answer = await this.api("zan.surface.touch", { surface_uuid: surface });
      if (this.sameOrg(org)) this.patch({ heartbeat: answerHeartbeat(answer) });
    } catch {
      // The next tick tries again.
      this.lastTouch = 0;
    }
  }

  private async tickNow(): Promise<void> {
    const { org, homeUuid } = this.get();
    if (!org || !homeUuid) return;
    try {
      const answer = await this.api("zan.surface.signal", { surface_uuid: homeUuid, signal: { kind: "timer" }, tick_now: true });
      if (this.sameOrg(org)) this.patch({ heartbeat: answerHeartbeat(answer) });
    } catch {
      // A missed nudge changes nothing; the next check reads the list anyway.
    }
    if (this.sameOrg(org) && !this.get().live) this.scheduleRefresh(TICK_NOW_REFRESH_MS);
  }

  /**
   * Reads the list in `ms`, or sooner when a read is already planned sooner: a change heard
   * while a slower check waits (the Home's nudge asks for one in 30 s) is still read in 0.5 s.
   */
  private scheduleRefresh(ms = CHANGE_REFRESH_MS): void {
    const due = this.clock.now() + ms;
    if (this.refreshTimer !== null) {
      if (this.refreshDue <= due) return;
      this.clock.clearTimeout(this.refreshTimer);
    }
    this.refreshDue = due;
    this.refreshTimer = this.clock.setTimeout(() => {
      this.refreshTimer = null;
      void this.refresh();
    }, ms);
  }

  async refresh(): Promise<void> {
    const { org, homeUuid, loading } = this.get();
    if (!org || !homeUuid || loading) return;
    try {
      const answer = await this.api("data.zan.attention", { lang: this.lang() }, true);
      this.apply(org, v.parse(listSchema, answer));
    } catch (error) {
      if (isStale(error) || !this.sameOrg(org)) return;
      this.patch({ ...readFailed(error), readAt: this.clock.now() });
    }
  }

  /** A list read for `org`: kept unless the organization moved on or the list is older than ours. */
  private apply(org: string, list: AttentionList): void {
    const state = this.get();
    if (!this.sameOrg(org)) return;
    if (list.rev !== null && list.rev < state.rev) return;
    this.patch({
      items: list.items.filter((i) => !this.pendingAcks.has(i.id)),
      rev: list.rev ?? state.rev,
      computedAt: list.computedAt ?? state.computedAt,
      error: null,
      readFailure: null,
      readAt: this.clock.now(),
    });
    this.announce();
  }

  // ------------------------------------------------------------ the person's choices

  /** Hides an item at once; it comes back, with a toast, when the platform refuses. */
  async acknowledge(item: AttentionItem, action: AckAction, until?: string): Promise<void> {
    const { org, homeUuid } = this.get();
    if (!org || !homeUuid) return;
    this.pendingAcks.add(item.id);
    this.patch({ items: this.get().items.filter((i) => i.id !== item.id) });
    try {
      const answer = await this.api("zan.surface.signal", {
        surface_uuid: homeUuid,
        signal: { kind: "attention", id: item.id, action, ...(until ? { until } : {}) },
      });
      this.pendingAcks.delete(item.id);
      // Only an answer that carries the list replaces it.
      if (Array.isArray(answer.attention)) this.apply(org, v.parse(listSchema, answer));
    } catch (error) {
      this.pendingAcks.delete(item.id);
      if (isStale(error) || !this.sameOrg(org)) return;
      if (!this.get().items.some((i) => i.id === item.id)) this.patch({ items: [...this.get().items, item] });
      this.deps.toasts.error(t("attention.hideFailed", { reason: failureReason("attention: hiding an item", error) }));
    }
  }

  /** The three choices of a row: an hour, until 08:00 tomorrow, or for good (until it gets worse). */
  snoozeHour(item: AttentionItem) {
    return this.acknowledge(item, "snooze", new Date(this.clock.now() + 3_600_000).toISOString());
  }
  snoozeTomorrow(item: AttentionItem) {
    const d = new Date(this.clock.now());
    const morning = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1, 8, 0, 0, 0);
    return this.acknowledge(item, "snooze", morning.toISOString());
  }
  dismiss(item: AttentionItem) {
    return this.acknowledge(item, "dismiss");
  }

  /** Reads the list again after a failed read: the whole Home when it was never found, else the list. */
  async retryRead(): Promise<void> {
    const { org, homeUuid, loading } = this.get();
    if (!org || loading) return;
    if (homeUuid) await this.refresh();
    else await this.loadHome(org);
  }

  async retryHeartbeat(): Promise<void> {
    const org = this.get().org;
    if (!org) return;
    try {
      const created = await this.createHome();
      const touched = await this.api("zan.surface.touch", { surface_uuid: created.surface });
      if (this.sameOrg(org)) this.patch({ homeUuid: created.surface, heartbeat: answerHeartbeat(touched), error: null });
    } catch (error) {
      if (isStale(error) || !this.sameOrg(org)) return;
      this.patch({ error: errorText(error) });
      // The Retry the person pressed stays; this says why nothing changed.
      this.deps.toasts.error(t("attention.retryFailed", { reason: failureReason("attention: checking again", error) }));
    }
  }

  clearBrief(): void {
    this.briefWindowEnd = 0;
    this.patch({ brief: null });
  }

  // ------------------------------------------------------------ coming back

  private beginBrief(since: number): void {
    this.briefWindowEnd = this.clock.now() + BRIEF_WINDOW_MS;
    this.patch({ brief: { since, fresh: [], resolved: 0 } });
  }

  private onBlur = () => {
    this.blurAt = this.clock.now();
  };

  private onFocus = () => {
    const now = this.clock.now();
    const away = this.blurAt === null ? 0 : now - this.blurAt;
    this.blurAt = null;
    if (away >= BRIEF_AWAY_MS) this.beginBrief(now - away);
    const { org, homeUuid, readAt } = this.get();
    if (away >= AWAY_MS && org && homeUuid) void this.tickNow();
    else if (now - readAt > FOCUS_REFRESH_MS) void this.refresh();
  };

  private target(): Listened | null {
    if (this.deps.target !== undefined) return this.deps.target;
    return typeof window === "undefined" ? null : window;
  }

  private addHandlers(): void {
    if (this.handlersAdded) return;
    const t = this.target();
    if (!t) return;
    this.handlersAdded = true;
    t.addEventListener("blur", this.onBlur);
    t.addEventListener("focus", this.onFocus);
  }

  private removeHandlers(): void {
    if (!this.handlersAdded) return;
    this.handlersAdded = false;
    const t = this.target();
    t?.removeEventListener("blur", this.onBlur);
    t?.removeEventListener("focus", this.onFocus);
  }

  // ------------------------------------------------------------ banners

  private announce(): void {
    const { org } = this.get();
    const prefs = this.prefs.get();
    if (!this.started || !prefs.enabled || !org) return;
    const stored = announcedFor(org);
    const previous = stored.get();
    const visible = this.visible();
    const now = this.clock.now();
    const quiet = inQuietHours(prefs, new Date(now));
    const first = this.firstAnnouncement;
    this.firstAnnouncement = false;
    const { next, banners } = planBanners(previous, visible, {
      banners: prefs.banners,
      quiet,
      ...(first ? { criticalLimit: FIRST_CRITICAL_BANNERS } : {}),
    });
    stored.set(next);
    const brief = this.get().brief;
    if (brief && now < this.briefWindowEnd) {
      const { fresh, resolved } = diffAnnounced(previous, visible);
      const ids = [...brief.fresh, ...fresh.map((i) => i.id).filter((id) => !brief.fresh.includes(id))];
      const total = brief.resolved + resolved.length;
      this.patch({ brief: { since: brief.since, fresh: ids, resolved: total } });
      const silent = (ids.length === 0 && total === 0) || !prefs.banners || (quiet && !fresh.some((i) => i.severity === "critical"));
      if (!silent) void this.deps.notify(attentionBrief(ids.length, total)).catch(() => {});
      return;
    }
    for (const banner of banners) void this.deps.notify(banner).catch(() => {});
  }

  // ------------------------------------------------------------ opening

  /** Opens an item where it is fixed. */
  openItem(item: AttentionItem): void {
    const d = destinationOf(item);
    const { navigation } = this.deps;
    switch (d.kind) {
      case "chat":
        this.sendHandoff(handoffMessage(item, d.text), d.title).catch((error) => {
          if (!isStale(error))
            this.deps.toasts.error(t("attention.handoffFailed", { reason: failureReason("attention: handing an item to ZAN", error) }));
        });
        return;
      case "decisions":
        navigation.open("decisions", null);
        return;
      case "agent":
        navigation.open("agents", null);
        if (d.configUuid) navigation.handlers.selectAgent(`config:${d.configUuid}`);
        return;
      case "connections":
      case "media":
      case "billing":
        navigation.openInWeb(d.kind);
        return;
      case "link":
        void openExternal(d.url).catch((error) => this.deps.toasts.error(errorText(error)));
        return;
    }
  }

  /** The item with that id among the current ones, else the overview. */
  openItemById(id: string): void {
    const item = this.get().items.find((i) => i.id === id);
    if (item) this.openItem(item);
    else this.deps.navigation.open("overview", null);
  }

  /** "Send to ZAN": a new conversation that already holds what the item is and the ids to fix it. */
  sendToZan(item: AttentionItem): Promise<void> {
    return this.sendHandoff(handoffMessage(item, SEND_TO_ZAN_ASK), sendToZanTitle(item));
  }

  private async sendHandoff(message: string, title: string): Promise<void> {
    const { handoff } = this.deps;
    const id = await handoff.createConversation(message, { title });
    handoff.queueFirstMessage(id, message);
    handoff.openChat(id);
  }
}
