// The relay client's socket: the browser websocket's shape, so the app's plugin socket, the
// browser's own and a test relay's all fit.
export interface RelaySocket {
  /** 0 connecting, 1 open, 2 closing, 3 closed. */
  readonly readyState: number;
  send(text: string): void;
  close(): void;
  onopen: ((event?: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event?: unknown) => void) | null;
  onerror: ((event?: unknown) => void) | null;
}

export type SocketFactory = (url: string) => RelaySocket;

/** The browser's websocket (outside the app, and in tests that speak to a real server). */
export const browserSocketFactory: SocketFactory = (url) => new WebSocket(url) as unknown as RelaySocket;
