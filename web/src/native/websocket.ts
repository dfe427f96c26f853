// Websockets inside the app go through the native websocket plugin; messages arrive on an
// ordered callback channel.
import { Channel, plugin } from "./index";
import type { HttpHeaderList, WsMessage } from "./contract";

export interface PluginSocket {
  readonly id: number;
  send(message: WsMessage | string): Promise<void>;
  close(): Promise<void>;
}

export async function connectWebSocket(
  url: string,
  onMessage: (message: WsMessage) => void,
  headers: HttpHeaderList = [],
): Promise<PluginSocket> {
  // Messages that arrive before the caller's handler is in place are kept and handed over in order.
  const early: WsMessage[] = [];
  let ready = false;
  const channel = new Channel<WsMessage>((message) => (ready ? onMessage(message) : early.push(message)));
  const id = await plugin("plugin:websocket|connect", { url, onMessage: channel.toJSON(), config: { headers } });
  ready = true;
  for (const message of early.splice(0)) onMessage(message);
  return {
    id,
    async send(message) {
      const m: WsMessage = typeof message === "string" ? { type: "Text", data: message } : message;
      await plugin("plugin:websocket|send", { id, message: m });
    },
    async close() {
      await plugin("plugin:websocket|send", {
        id,
        message: { type: "Close", data: { code: 1000, reason: "Disconnected by client" } },
      });
    },
  };
}
