import { channelArgument, nativeBridge, readDelivery, type ChannelDelivery } from "./bridge";

/**
 * A callback channel: the native side sends numbered messages; they are handed on in index
 * order (early ones held back until the gap fills) and the channel ends at its end marker,
 * once every message before it was handed on.
 */
export class Channel<T> {
  readonly id: number;
  private next = 0;
  private held = new Map<number, ChannelDelivery>();
  private ended = false;
  onmessage: (message: T) => void;
  onend: () => void = () => {};

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage;
    const bridge = nativeBridge();
    if (!bridge) throw new Error("Only in the desktop app.");
    this.id = bridge.transformCallback((raw) => this.receive(raw));
  }

  /** Feeds one raw delivery; exposed for the bridge callback. */
  receive(raw: unknown): void {
    const delivery = readDelivery(raw);
    // Stryker disable next-line ConditionalExpression: a delivery behind the next index is never handed on either way; the end clears what was held
    if (!delivery || this.ended || delivery.index < this.next) return;
    this.held.set(delivery.index, delivery);
    for (let d = this.held.get(this.next); d; d = this.held.get(this.next)) {
      this.held.delete(this.next);
      this.next += 1;
      if ("end" in d) {
        this.ended = true;
        this.held.clear();
        // Stryker disable next-line OptionalChaining: a channel exists only where the bridge is, and the bridge stays for the page's life
        nativeBridge()?.unregisterCallback?.(this.id);
        this.onend();
        return;
      }
      this.onmessage(d.message as T);
    }
  }

  get isEnded(): boolean {
    return this.ended;
  }

  toJSON(): string {
    return channelArgument(this.id);
  }
}
