// Desktop notifications, the badge and the tray entries, and where a clicked notification leads.
import { onNotificationClicked, setAttentionCount, setTrayItems, showNotification } from "../../native";
import type { Toasts } from "../../lib/toasts";
import type { AppSession, LiveParts } from "../../session/appSession";
import type { Decision } from "../../session/board";
import type { Navigation } from "../navigation/navigation";
import { Late } from "../../lib/late";
import type { Notify } from "./decisions";
import { Badge } from "./badge";

/**
 * Where a clicked notification leads: it loads with the first click, the clicks before it kept
 * and routed in their order.
 */
const clickRouting = new Late(() => import("./clicks").then((m) => m.routeClick), "the notifications' click routing");

/** Loads the click routing ahead (tests, so that a click routes at once). */
export const loadClickRouting = (): Promise<void> => clickRouting.load();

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

  /** Settings → Notifications, the command and the account menus (testNotification.ts). */
  async testNotification(): Promise<void> {
    await (await import("./testNotification")).sendTest(this.notify, this.toasts);
  }

  /** Listens to clicks on our notifications for the life of the page; answers the stop. */
  listenClicks(): () => void {
    return onNotificationClicked((id) => this.routeNotificationClick(id));
  }

  /** Opens what a clicked notification names (clicks.ts), once its module is here. */
  routeNotificationClick(id: string): void {
    clickRouting.use((route) => route(this.navigation, this.session, id));
  }
}
