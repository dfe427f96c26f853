// AI tools acting on the platform through this app: the grants the person gave, the asks that
// wait for an answer, computer use with its gate, and the handling of every "mcp://call" the
// native host hands over (answered with `mcp_result`, exactly once).
import { errorText, invoke, isDesktopApp, listenUntilStopped, showWindow, type InvokeOptions } from "../../native";
import type { ToolAnswer } from "../../native/contract";
import type { Clock } from "../../lib/clock";
import { record, text, v } from "../../lib/decode";
import { Stops } from "../../lib/stops";
import type { Toasts } from "../../lib/toasts";
import type { AppSession } from "../../session/appSession";
import type { Navigation } from "../navigation/navigation";
import type { Notify } from "../notifications/announcers";
import { AskQueue } from "./asks";
import { CallHandler, type ToolCall } from "./calls";
import { ComputerUse } from "./computerUse";
import { GrantStore, type Grant } from "./grants";
import { ToolLinks } from "./links";
import * as T from "./texts";

export interface AiToolsDeps {
  session: AppSession;
  navigation: Navigation;
  toasts: Toasts;
  clock: Clock;
  notify: Notify;
}

const callSchema: v.GenericSchema<unknown, ToolCall> = v.object({
  id: v.pipe(v.number(), v.integer(), v.minValue(0)),
  client: v.fallback(v.object({ name: text, version: v.fallback(v.nullable(v.string()), null) }), () => ({ name: "", version: null })),
  program: v.fallback(v.nullable(v.string()), null),
  tool: text,
  arguments: record,
});

/** The calls handed over and not answered yet; each is answered once, whatever happens. */
class PendingCalls {
  private ids = new Set<number>();

  add(id: number): void {
    this.ids.add(id);
  }

  answer(id: number, a: ToolAnswer, options?: InvokeOptions): void {
    if (!this.ids.delete(id)) return;
    const imagePng = !a.isError && a.imagePng ? a.imagePng : null;
    void invoke("mcp_result", { id, text: a.text, isError: a.isError, imagePng }, options).catch(() => {});
  }

  /** Answers every waiting call; made while the page goes away, so the answers must outlive it. */
  answerAll(text: string): void {
    for (const id of [...this.ids]) this.answer(id, { text, isError: true }, { keepalive: true });
  }
}

export class AiTools {
  readonly grants: GrantStore;
  readonly asks: AskQueue;
  readonly computerUse: ComputerUse;
  readonly calls: CallHandler;
  /** The AI tools on this computer and their link to this app (the AI tools page). */
  readonly links: ToolLinks;

  constructor(private deps: AiToolsDeps) {
    this.grants = new GrantStore(deps.clock);
    this.asks = new AskQueue(deps.clock);
    this.links = new ToolLinks(deps.toasts);
    this.computerUse = new ComputerUse(deps.clock, this.grants, () => this.person());
    this.calls = new CallHandler({
      session: deps.session,
      clock: deps.clock,
      grants: this.grants,
      asks: this.asks,
      computerUse: this.computerUse,
      sendGate: () => this.sendGate(),
      showWindow,
      notify: deps.notify,
      navigate: (target) => deps.navigation.navigateTo(target),
      toast: (t, durationMs) => deps.toasts.info(t, { durationMs }),
    });
  }

  /** The person signed in now: null unless the phase is "signedIn". */
  person(): string | null {
    return this.calls.person();
  }

  /** Sends the computer-use gate for the person signed in now; failures are ignored. */
  async sendGate(): Promise<void> {
    if (!isDesktopApp()) return;
    await invoke("computer_use_set_gate", this.computerUse.gate()).catch(() => {});
  }

  /** Removes a grant at once; answers how to put it back. */
  revoke(grant: Grant): () => void {
    this.grants.remove(grant.key, grant.userUuid);
    this.asks.forgetDenials();
    return () => this.grants.put(grant);
  }

  /**
   * Inside the app, once per page: the gate, the tool lists reconciled with the grants, the
   * "mcp://call" listener and then `mcp_ready`, then the deep links; on a change of person the
   * platform clients are forgotten (and, when nobody is signed in any more, the asks denied and
   * the epoch raised) and the gate sent again. Answers the clean-up.
   */
  setupDesktopBridge(deepLinks: () => () => void): () => void {
    const stops = new Stops();
    void this.sendGate();
    stops.add(this.computerUse.subscribe(() => void this.sendGate()));
    this.computerUse.reconcile();
    stops.add(this.grants.subscribe(() => this.computerUse.reconcile()));

    const pending = new PendingCalls();
    let stopped = false;
    let stopLinks: (() => void) | null = null;
    const takeLinks = () => {
      if (!stopped) stopLinks = deepLinks();
    };
    stops.add(
      listenUntilStopped(
        "mcp://call",
        (event) => this.take(event.payload, pending),
        (listening) => {
          if (!listening) return takeLinks();
          void invoke("mcp_ready")
            .catch(() => {})
            .finally(takeLinks);
        },
      ),
    );
    stops.add(() => {
      stopped = true;
      stopLinks?.();
    });

    let person = this.person();
    stops.add(
      this.deps.session.subscribe(() => {
        const now = this.person();
        if (now === person) return;
        const someone = person !== null;
        person = now;
        this.calls.forgetClients();
        if (now === null && someone) {
          this.asks.denyAll();
          this.computerUse.signedOut();
        }
        void this.sendGate();
      }),
    );

    // Calls still waiting when the page goes away would otherwise wait for the host's time-out.
    const gone = () => {
      pending.answerAll(T.PAGE_GONE);
      this.grants.save();
    };
    window.addEventListener("pagehide", gone);
    stops.add(() => window.removeEventListener("pagehide", gone));
    stops.add(gone);
    return () => stops.stopAll();
  }

  private take(payload: unknown, pending: PendingCalls): void {
    // Only a call without a usable id cannot be read (everything else has a default), and
    // without an id there is no way to answer it.
    const read = v.safeParse(callSchema, payload);
    if (!read.success) return;
    const call: ToolCall = read.output;
    pending.add(call.id);
    this.calls.handle(call).then(
      (answer) => pending.answer(call.id, answer),
      (error) => pending.answer(call.id, { text: T.failed(errorText(error)), isError: true }),
    );
  }

  dispose(): void {
    this.grants.dispose();
  }
}
