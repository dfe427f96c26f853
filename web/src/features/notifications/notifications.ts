// Desktop notifications, the badge and the tray entries, and where a clicked notification leads.
import { errorText, isDesktopApp, onNotificationClicked, setAttentionCount, setTrayItems, showNotification } from "../../native";
import type { Toasts } from "../../lib/toasts";
import type { AppSession, LiveParts } from "../../session/appSession";
import type { Decision } from "../../session/board";
import type { Navigation } from "../navigation/navigation";
import { Late } from "../../lib/late";
import type { Notify } from "./decisions";
import { Badge } from "./badge";

export const TEST_SENT_MS = 8_000;

export interface NotificationsDeps {
  session: AppSession;
  navigation: Navigation;
  toasts: Toasts;
  /** Shows one notification (the native `notify`); tests give their own. */
  notify?: Notify;
}

export class Notifications {
  readonly badge: Badge;
  readonly notify: Notify;
  /**
   * The decisions' announcing, with its texts and the record of what was announced: it loads with
   * the first board that read them, and announces the boards that came before it, in order.
   */
  private readonly announcing = new Late(
    () =>
      Promise.all([import("./decisions"), import("./tracker")]).then(([{ announceDecisions }, { DecisionTracker }]) => {
        const tracker = new DecisionTracker();
        return (decisions: Decision[]) => announceDecisions(tracker, decisions, this.notify);
      }),
    "the decisions' announcing",
  );
  private session: AppSession;
  private navigation: Navigation;
  private toasts: Toasts;

  constructor(deps: NotificationsDeps) {
    this.session = deps.session;
    this.navigation = deps.navigation;
    this.toasts = deps.toasts;
    this.notify = deps.notify ?? ((n) => showNotification(n.id, n.title, n.body));
    this.badge = new Badge({ setAttentionCount, setTrayItems }, () => ({
      signedIn: this.session.get().phase === "signedIn",
      board: this.session.get().board,
    }));
    // Sign-out brings the count and the tray to their signed-out values.
    this.session.phaseChanged.on((phase) => phase === "signedOut" && this.badge.updateBadge());
  }

  /** The session's hooks of this feature. */
  readonly parts: LiveParts = {
    // Stryker disable next-line StringLiteral: the name shows only in a log line
    name: "notifications",
    arm: () => this.badge.startAttention(),
    boardChanged: (session) => {
      const board = session.get().board;
      if (board.decisionsFresh) this.announce(board.decisions);
      this.badge.updateBadge(board);
    },
  };

  /** Announces the new decisions the person can decide. */
  announce(decisions: Decision[]): void {
    this.announcing.use((announce) => announce(decisions));
  }

  /** Settings → Notifications, the command and the account menus. */
  async testNotification(): Promise<void> {
    const { TEST_BROWSER, TEST_NOTIFICATION, TEST_SENT, testBlocked } = await import("./decisionTexts");
    if (!isDesktopApp()) {
      this.toasts.info(TEST_BROWSER);
      return;
    }
    try {
      await this.notify(TEST_NOTIFICATION);
      this.toasts.success(TEST_SENT, { durationMs: TEST_SENT_MS });
    } catch (error) {
      this.toasts.error(testBlocked(errorText(error)));
    }
  }

  /** Listens to clicks on our notifications for the life of the page; answers the stop. */
  listenClicks(): () => void {
    return onNotificationClicked((id) => this.routeNotificationClick(id));
  }

  /** Opens what a clicked notification names; an id without a known prefix opens the decisions. */
  routeNotificationClick(id: string): void {
    const h = this.navigation.handlers;
    const [prefix, ...fields] = id.split(":");
    const rest = fields.join(":");
    // Stryker disable next-line StringLiteral: an id without a colon matches no case, whatever it is switched on
    switch (id.includes(":") ? prefix : "") {
      case "plim":
        if (fields[0]) h.openPlimChat(fields[0], fields[1] || undefined);
        return;
      case "acp":
        this.navigation.open("agents", null);
        h.selectAgent(`local:${rest}`);
        return;
      case "coding":
        if (fields[0]) h.openCodingConversation(fields[0]);
        return;
      case "chat-shared":
        h.openConversation(rest);
        return;
      case "aitools":
        return;
      case "attention":
        h.openAttentionItem(rest);
        return;
      case "workflow":
        h.openWorkflowEntry(rest);
        return;
    }
    const decision = this.session.get().board.decisions.find((d) => d.envelopeUuid === id);
    this.navigation.open("decisions", decision ? { kind: "decision", id } : null);
  }
}
