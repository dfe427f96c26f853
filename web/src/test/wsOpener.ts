// The page's stream connection for tests in node: the same contract as `openStream` (parsed JSON
// messages, `closed` when the socket ends), over the `ws` package, recording every connection.
import WebSocket from "ws";
import type { StreamHandle } from "../session/stream";

export interface OpenedStream {
  url: string;
  protocols: string[];
}

export function wsOpener(opened: OpenedStream[] = []) {
  const open = async (url: string, protocols: string[], onMessage: (m: Record<string, unknown>) => void): Promise<StreamHandle> => {
    opened.push({ url, protocols });
    const socket = new WebSocket(url, protocols);
    let finish!: () => void;
    const closed = new Promise<void>((r) => (finish = r));
    // Listening from the start: a message in the same read as the handshake is not lost.
    socket.on("message", (data) => {
      try {
        const v = JSON.parse(String(data));
        if (v && typeof v === "object") onMessage(v);
      } catch {
        /* not JSON: dropped */
      }
    });
    socket.on("close", () => finish());
    await new Promise<void>((resolve, reject) => {
      socket.once("open", () => resolve());
      socket.once("error", reject);
    });
    return { close: () => socket.close(1000, "Disconnected by client"), closed };
  };
  return Object.assign(open, { opened });
}
