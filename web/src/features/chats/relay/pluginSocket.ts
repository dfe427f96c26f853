// The relay client's socket inside the desktop app: the native websocket plugin, with the
// program's user agent as the one header (the relay authenticates the member inside the
// protocol, so no subprotocol or token travels here).
import type { WsMessage } from "../../../native/contract";
import type { PluginSocket } from "../../../native/websocket";
import type { RelaySocket, SocketFactory } from "./socket";

export interface SocketPlugin {
  userAgent(): Promise<string>;
  connect(url: string, onMessage: (message: WsMessage) => void, headers: [string, string][]): Promise<PluginSocket>;
}

/** A socket factory over the plugin; the user agent is asked once and reused. */
export function pluginSocketFactory(plugin: SocketPlugin): SocketFactory {
  let agent: Promise<string> | null = null;
  const userAgent = () => {
    agent ??= plugin.userAgent().catch((error) => {
      agent = null; // asked again by the next socket
      throw error;
    });
    return agent;
  };
  return (url) => new PluginRelaySocket(plugin, url, userAgent);
}

class PluginRelaySocket implements RelaySocket {
  readyState = 0;
  onopen: ((event?: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event?: unknown) => void) | null = null;
  onerror: ((event?: unknown) => void) | null = null;
  private outbox: string[] = [];
  private native: PluginSocket | null = null;

  /** Starts connecting at once; the caller sets its handlers before the first answer can arrive. */
  constructor(
    private readonly plugin: SocketPlugin,
    url: string,
    private readonly userAgent: () => Promise<string>,
  ) {
    void this.connect(url);
  }

  private async connect(url: string): Promise<void> {
    let native: PluginSocket;
    try {
      const agent = await this.userAgent();
      if (this.readyState !== 0) return;
      native = await this.plugin.connect(url, (m) => this.onNative(m), [["User-Agent", agent]]);
    } catch (error) {
      this.fail(error);
      return;
    }
    if (this.readyState !== 0) {
      // Closed while connecting: the connection that arrived late is let go at once.
      void native.close().catch(() => {});
      return;
    }
    this.native = native;
    this.readyState = 1;
    this.onopen?.();
    for (const text of this.outbox.splice(0)) this.sendNow(text);
  }

  private onNative(message: WsMessage): void {
    if (this.readyState === 3) return;
    if (message.type === "Text") this.onmessage?.({ data: message.data });
    else if (message.type === "Close") this.finish();
  }

  send(text: string): void {
    if (this.readyState === 0) this.outbox.push(text);
    else if (this.readyState === 1) this.sendNow(text);
    else throw new Error("socket not open");
  }

  private sendNow(text: string): void {
    const native = this.native;
    if (!native) return;
    native.send(text).catch((error) => this.fail(error));
  }

  close(): void {
    if (this.readyState === 3) return;
    const native = this.native;
    this.finish();
    if (native) void native.close().catch(() => {});
  }

  private fail(error: unknown): void {
    if (this.readyState === 3) return;
    this.onerror?.(error);
    this.close();
  }

  private finish(): void {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.outbox = [];
    this.onclose?.();
  }
}
