// The coding tools of this computer: local ACP sessions and where the window opens them. Agents an
// earlier page left running are ended before this feature joins (leftRunning.ts), not by it: it
// joins after the first view, and keeps what runs by then.
import type { Clock } from "../../lib/clock";
import type { Trail } from "../../lib/trail";
import type { AppSession } from "../../session/appSession";
import type { ViewSnapshot } from "../../session/snapshot";
import type { Navigation } from "../navigation/navigation";
import type { Notify } from "../notifications/announcers";
import { LocalSessions, type AcpNative } from "./sessions";

/** The agents view's selection: the coding tools page, or "local:{handle}" for a session. */
export const MACHINE = "machine";
export const localKey = (handle: string) => `local:${handle}`;

export interface CodingDeps {
  session: AppSession;
  navigation: Navigation;
  trail: Trail<ViewSnapshot>;
  clock: Clock;
  notify: Notify;
  native?: AcpNative;
  hasFocus?: () => boolean;
  desktop?: () => boolean;
}

export class Coding {
  readonly sessions: LocalSessions;

  constructor(private deps: CodingDeps) {
    this.sessions = new LocalSessions({
      clock: deps.clock,
      notify: deps.notify,
      native: deps.native,
      hasFocus: deps.hasFocus,
      desktop: deps.desktop,
    });
    deps.navigation.handle({
      selectAgent: (id) => this.select(id),
      newCodingSession: () => deps.trail.follow(() => this.show(MACHINE)),
    });
  }

  /** Selects an item of the agents view (the view is opened by the caller). */
  select(id: string): void {
    this.deps.navigation.view.patch({ target: { kind: "agent", id } });
  }

  /** Opens the agents view with an item selected. */
  show(id: string): void {
    this.deps.navigation.selectSection("agents");
    this.select(id);
  }

  /** For the root: answers the stop. */
  start(): () => void {
    return () => this.sessions.dispose();
  }
}
