// The count on the window badge and in the tray tooltip, and the tray's attention entries.
// The count adds three sources: decisions the person can decide (the board), urgent Needs-you
// items and the attention of open chat apps. The last two plug in when their features attach.
import type { TrayItem } from "../../native/contract";
import type { Board } from "../../session/board";

export const TRAY_ITEMS = 5;

/** The Needs-you feed as the badge reads it. */
export interface AttentionSource {
  /** Visible urgent items. */
  urgentCount(): number;
  /** The first `n` visible urgent items in severity order, as tray entries. */
  trayItems(n: number): TrayItem[];
  subscribe(listener: () => void): () => void;
}

/** An app-chat registry as the badge reads it. */
export interface ChatAttentionSource {
  /** The sum of the attention counts its open connections report. */
  attentionCount(): number;
  subscribe(listener: () => void): () => void;
}

export interface BadgeOutput {
  setAttentionCount(count: number): void;
  setTrayItems(items: TrayItem[], decisions: number): void;
}

export class Badge {
  private attentionUrgent = 0;
  private attentionTray: TrayItem[] = [];
  // Stryker disable next-line StringLiteral: no tray's key reads as this text, so the first recount always sends the tray
  private trayKey = "";
  private attention: AttentionSource | null = null;
  private attentionListening = false;
  private chats: ChatAttentionSource[] = [];

  constructor(
    private output: BadgeOutput,
    /** The signed-in state and board the count is made of. */
    private read: () => { signedIn: boolean; board: Board },
  ) {}

  /** The Needs-you feed; its changes recount once `startAttention` ran. */
  private attentionAsked = false;

  useAttention(source: AttentionSource): void {
    this.attention = source;
    // A feed that joins after the live parts started counts from when it joins.
    if (this.attentionAsked) this.startAttention();
  }

  /** Called when the live parts first start: from then on every attention change recounts (for good). */
  startAttention(): void {
    this.attentionAsked = true;
    if (this.attentionListening || !this.attention) return;
    this.attentionListening = true;
    const source = this.attention;
    source.subscribe(() => {
      this.attentionUrgent = source.urgentCount();
      this.attentionTray = source.trayItems(TRAY_ITEMS);
      this.updateBadge();
    });
  }

  /** An app-chat registry; every change of it recounts. */
  addChatSource(source: ChatAttentionSource): void {
    this.chats.push(source);
    source.subscribe(() => this.updateBadge());
  }

  /** Sends the count on every run, and the tray entries only when they changed. */
  updateBadge(board?: Board): void {
    const state = this.read();
    const b = board ?? state.board;
    const chat = this.chats.reduce((sum, c) => sum + c.attentionCount(), 0);
    const mine = b.decisions.filter((d) => d.canDecide).length;
    this.output.setAttentionCount((state.signedIn ? mine + this.attentionUrgent : 0) + chat);
    const items = state.signedIn ? this.attentionTray : [];
    const decisions = state.signedIn ? mine : 0;
    const key = JSON.stringify([items, decisions]);
    if (key !== this.trayKey) {
      this.trayKey = key;
      this.output.setTrayItems(items, decisions);
    }
  }
}
