// A fake native side for tests, typed by the command contract: scripted commands, recorded
// calls, emitted events, ordered channels, and the HTTP and websocket plugins forwarded to
// local fake servers.
import WebSocket from "ws";
import { channelIdOf, type NativeGlobal } from "../native/bridge";
import { refusedArguments } from "./argKinds";
import type {
  ArgsOf,
  CommandName,
  EventName,
  Events,
  HttpClientConfig,
  PluginOp,
  PluginOps,
  ResultOf,
  WsMessage,
} from "../native/contract";
import { HTTP_CLIENT_CONFIG_HEADER } from "../native/contract";

export interface RecordedCall {
  cmd: string;
  args: unknown;
  headers?: Record<string, string>;
}

type Handler = (args: any, headers?: Record<string, string>) => unknown;

interface HttpRequestState {
  config: HttpClientConfig;
  body?: Uint8Array;
  controller: AbortController;
  response?: Response;
  reader?: ReadableStreamDefaultReader<Uint8Array>;
}

export class FakeBridge implements NativeGlobal {
  readonly calls: RecordedCall[] = [];
  private handlers = new Map<string, Handler>();
  private callbacks = new Map<number, (payload: unknown) => void>();
  private listeners = new Map<number, { event: string; handler: number }>();
  private nextId = 1;
  private http = new Map<number, HttpRequestState>();
  private sockets = new Map<number, WebSocket>();
  /** How many bytes each plugin body read hands over at most. */
  bodyChunkSize = 7;
  /** Where callbacks live when they are not in this process (a page driven by a test). */
  callbackSink: ((id: number, payload: unknown) => void) | null = null;

  constructor() {
    this.plugin("plugin:event|listen", ({ event, handler }) => {
      const id = this.nextId++;
      this.listeners.set(id, { event, handler });
      return id;
    });
    this.plugin("plugin:event|unlisten", ({ eventId }) => {
      this.listeners.delete(eventId);
      return null;
    });
    this.installHttp();
    this.installWebSocket();
  }

  /** Scripts a native command; a thrown value (or rejected promise) becomes the rejection. */
  command<C extends CommandName>(
    name: C,
    handler: (args: ArgsOf<C>, headers?: Record<string, string>) => ResultOf<C> | Promise<ResultOf<C>>,
  ): this {
    this.handlers.set(name, handler as Handler);
    return this;
  }

  plugin<P extends PluginOp>(
    name: P,
    handler: (args: PluginOps[P]["args"], headers?: Record<string, string>) => PluginOps[P]["result"] | Promise<PluginOps[P]["result"]>,
  ): this {
    this.handlers.set(name, handler as Handler);
    return this;
  }

  callsOf(cmd: string): RecordedCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  async invoke(cmd: string, args: unknown, options?: { headers?: Record<string, string> }): Promise<unknown> {
    // The native JSON reader refuses a lone surrogate escape, and with it the whole call.
    if (!ArrayBuffer.isView(args) && hasLoneSurrogate(args)) {
      this.calls.push({ cmd, args: null });
      throw `invalid args for command ${cmd}: lone leading surrogate in hex escape`;
    }
    // Arguments travel as JSON, as they do to the real native side (channels turn into their ids).
    const sent = ArrayBuffer.isView(args)
      ? new Uint8Array(args.buffer as ArrayBuffer, args.byteOffset, args.byteLength).slice()
      : JSON.parse(JSON.stringify(args ?? {}));
    this.calls.push({ cmd, args: sent, ...(options?.headers ? { headers: options.headers } : {}) });
    // The dispatcher reads the arguments by kind before any command runs.
    const refused = refusedArguments(cmd, sent);
    if (refused) throw refused;
    const handler = this.handlers.get(cmd);
    if (!handler) throw `Command ${cmd} not found`;
    return await handler(sent, options?.headers);
  }

  transformCallback(callback: (payload: unknown) => void): number {
    const id = this.nextId++;
    this.callbacks.set(id, callback);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  /** Sends a native event to every listener of it. */
  emit<E extends EventName>(event: E, payload: Events[E]): number {
    let delivered = 0;
    for (const [eventId, l] of this.listeners) {
      if (l.event !== event) continue;
      this.deliver(l.handler, { event, id: eventId, payload });
      delivered++;
    }
    return delivered;
  }

  listenerCount(event?: string): number {
    return [...this.listeners.values()].filter((l) => !event || l.event === event).length;
  }

  /** Delivers one raw message on a channel. */
  channelSend(channelId: number, delivery: unknown): void {
    this.deliver(channelId, delivery);
  }

  private deliver(id: number, payload: unknown): void {
    if (this.callbackSink) this.callbackSink(id, payload);
    else this.callbacks.get(id)?.(payload);
  }

  /** A channel that numbers its messages as the native side does. */
  channelWriter(channelId: number) {
    let index = 0;
    return {
      send: (message: unknown) => this.channelSend(channelId, { index: index++, message }),
      end: () => this.channelSend(channelId, { index: index++, end: true }),
    };
  }

  close(): void {
    for (const s of this.sockets.values()) s.terminate();
    for (const r of this.http.values()) r.controller.abort();
  }

  private installHttp() {
    // As the native side: the body as the call's raw bytes with the configuration in a header,
    // or the older form with the body as a byte list inside the configuration.
    this.plugin("plugin:http|fetch", (args, headers) => {
      const rid = this.nextId++;
      if (args instanceof Uint8Array) {
        const header = headers?.[HTTP_CLIENT_CONFIG_HEADER];
        if (!header) throw "invalid args `clientConfig` for command `fetch`: command fetch missing required key clientConfig";
        if (/[^\x20-\x7e]/.test(header)) throw "the configuration header is not ASCII";
        this.http.set(rid, { config: JSON.parse(header) as HttpClientConfig, body: args, controller: new AbortController() });
      } else {
        const { clientConfig } = args;
        const body = clientConfig.data ? new Uint8Array(clientConfig.data) : undefined;
        this.http.set(rid, { config: clientConfig, body, controller: new AbortController() });
      }
      return rid;
    });
    this.plugin("plugin:http|fetch_send", async ({ rid }) => {
      const state = this.http.get(rid);
      if (!state) throw "unknown request";
      const { config } = state;
      const response = await fetch(config.url, {
        method: config.method,
        headers: config.headers,
        body: state.body as BodyInit | undefined,
        signal: state.controller.signal,
        redirect: "manual",
      });
      state.response = response;
      state.reader = response.body?.getReader();
      const headers: [string, string][] = [];
      response.headers.forEach((v, k) => headers.push([k, v]));
      return { status: response.status, statusText: response.statusText, url: response.url || config.url, headers, rid };
    });
    // Each read hands over at most `bodyChunkSize` bytes followed by 0; the end is a lone 1.
    const pending = new Map<number, Uint8Array>();
    this.plugin("plugin:http|fetch_read_body", async ({ rid }) => {
      const state = this.http.get(rid);
      if (!state?.reader) return [1];
      let buffer = pending.get(rid) ?? new Uint8Array(0);
      if (buffer.length === 0) {
        const { value, done } = await state.reader.read();
        if (done) {
          this.http.delete(rid);
          return [1];
        }
        buffer = value;
      }
      const piece = buffer.subarray(0, this.bodyChunkSize);
      pending.set(rid, buffer.subarray(piece.length));
      return [...piece, 0];
    });
    const cancel = ({ rid }: { rid: number }) => {
      this.http.get(rid)?.controller.abort();
      this.http.delete(rid);
      return null;
    };
    this.plugin("plugin:http|fetch_cancel", cancel);
    this.plugin("plugin:http|fetch_cancel_body", cancel);
  }

  private installWebSocket() {
    this.plugin("plugin:websocket|connect", ({ url, onMessage, config }) => {
      const channel = this.channelWriter(channelIdOf(onMessage) ?? -1);
      const protocols = config.headers.find(([k]) => k.toLowerCase() === "sec-websocket-protocol")?.[1];
      const socket = new WebSocket(url, protocols ? protocols.split(", ") : undefined);
      const id = this.nextId++;
      this.sockets.set(id, socket);
      return new Promise<number>((resolve, reject) => {
        socket.once("open", () => resolve(id));
        socket.once("error", (e) => reject(String(e.message)));
        socket.on("message", (data, binary) => {
          const m: WsMessage = binary ? { type: "Binary", data: [...(data as Buffer)] } : { type: "Text", data: data.toString() };
          channel.send(m);
        });
        socket.on("close", (code, reason) => {
          channel.send({ type: "Close", data: { code, reason: reason.toString() } });
          this.sockets.delete(id);
        });
      });
    });
    this.plugin("plugin:websocket|send", ({ id, message }) => {
      const socket = this.sockets.get(id);
      if (!socket) throw "websocket not connected";
      if (message.type === "Text") socket.send(message.data);
      else if (message.type === "Binary") socket.send(Buffer.from(message.data));
      else if (message.type === "Close") socket.close(message.data?.code ?? 1000, message.data?.reason ?? "");
      return null;
    });
  }
}

/** Whether any string in a value (keys too) holds a surrogate without its other half. */
function hasLoneSurrogate(value: unknown): boolean {
  if (typeof value === "string") return /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(value);
  if (Array.isArray(value)) return value.some(hasLoneSurrogate);
  if (value && typeof value === "object") return Object.entries(value).some(([k, v]) => hasLoneSurrogate(k) || hasLoneSurrogate(v));
  return false;
}
