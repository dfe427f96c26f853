// The one description of everything that crosses between the page and the native side. The
// commands are the native table's: their names, argument kinds and result shapes come from the
// contract the native build writes (command-contract.json, turned into commands.generated.ts by
// `npm run contract`); this file only gives those kinds their TypeScript types. The events and
// the plugin operations are described here, and the contract test holds them to the native side.
import type { COMMAND_CONTRACT } from "./commands.generated";

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };

// ---------------------------------------------------------------- argument records
// The records the dispatcher reads for the argument kinds "tray_items", "event" and
// "computer_use" (their areas' readers; the fake bridge checks them as those readers do).

export interface TrayItem {
  id: string;
  label: string;
}
export interface UnsignedEvent {
  kind: number;
  content: string;
  tags: string[][];
  created_at?: number | null;
}
export interface ComputerUseRequest {
  action: string;
  callerId: string;
  epoch: number;
  screen?: number | null;
  x?: number | null;
  y?: number | null;
  button?: string | null;
  count?: number | null;
  text?: string | null;
  key?: string | null;
  command?: boolean | null;
  shift?: boolean | null;
  option?: boolean | null;
  control?: boolean | null;
  dx?: number | null;
  dy?: number | null;
}

/** The value the page sends for each argument kind of the native reader; an "opt_" kind may be left out. */
interface ArgKindValues {
  text: string;
  u32: number;
  u64: number;
  bool: boolean;
  opt_text: string | null;
  opt_u32: number | null;
  opt_u64: number | null;
  texts: string[];
  value: Json;
  tray_items: TrayItem[];
  event: UnsignedEvent;
  computer_use: ComputerUseRequest;
}
/** How the native side reads an argument (its reader's kind). */
export type ArgKind = keyof ArgKindValues;

// ---------------------------------------------------------------- the commands

type Contract = typeof COMMAND_CONTRACT;
type Entry = Contract["commands"][number];
/** The committed contract as plain data (tests read it; the page needs only its types). */
export type CommandContract = {
  commands: readonly { name: string; args: readonly { name: string; kind: ArgKind }[]; raw_body: boolean; result: Shape }[];
  events: readonly string[];
  plugin_operations: readonly string[];
};

export type CommandName = Entry["name"];
type Entries = { [E in Entry as E["name"]]: E };
type EntryOf<C extends CommandName> = Entries[C];

type Simplify<T> = { [K in keyof T]: T[K] } & {};
type NoArgs = Record<string, never>;
type ArgRecord<A extends { readonly name: string; readonly kind: ArgKind }> = Simplify<
  { [E in A as E["kind"] extends `opt_${string}` ? never : E["name"]]: ArgKindValues[E["kind"]] } & {
    [E in A as E["kind"] extends `opt_${string}` ? E["name"] : never]?: ArgKindValues[E["kind"]];
  }
>;

/** A command's arguments as the page sends them: the raw body's bytes, or a record keyed as the native table reads it. */
export type ArgsOf<C extends CommandName> = EntryOf<C>["raw_body"] extends true
  ? Uint8Array
  : EntryOf<C>["args"] extends readonly []
    ? NoArgs
    : ArgRecord<EntryOf<C>["args"][number]>;

/** A result's shape as the native table declares it ("json": anything). */
export type Shape =
  | "null"
  | "string"
  | "number"
  | "boolean"
  | "json"
  | { readonly array: Shape }
  | { readonly nullable: Shape }
  | { readonly object: { readonly [field: string]: Shape } };

/** The value a shape describes. */
export type ShapeValue<S> = S extends "null"
  ? null
  : S extends "string"
    ? string
    : S extends "number"
      ? number
      : S extends "boolean"
        ? boolean
        : S extends "json"
          ? Json
          : S extends { readonly array: infer I }
            ? ShapeValue<I>[]
            : S extends { readonly nullable: infer I }
              ? ShapeValue<I> | null
              : S extends { readonly object: infer O }
                ? { -readonly [K in keyof O]: ShapeValue<O[K]> }
                : never;

/** A command's result, as the shape the native table declares for it. */
export type ResultOf<C extends CommandName> = ShapeValue<EntryOf<C>["result"]>;

// Every argument kind of the contract has a type above, and the contract has the form this file
// reads (a compile error names the kind or part that does not).
type UnknownKinds = Exclude<Entry["args"][number]["kind"], ArgKind>;
const kindsKnown: [UnknownKinds] extends [never] ? true : UnknownKinds = true;
void kindsKnown;
const contractReadable: Contract extends CommandContract ? true : never = true;
void contractReadable;

// The results the features name.
export type PkcePair = ResultOf<"pkce_pair">;
export type LoopbackListening = ResultOf<"loopback_listen">;
export type ToolStatus = ResultOf<"aitools_status">[number];
export type ToolPreview = ResultOf<"aitools_preview">;
export type ToolApplied = ResultOf<"aitools_apply">;
export type ComputerUsePermissions = ResultOf<"computer_use_permissions">;
/** What the page answers an AI tool's call with (mcp_result); a computer-use action answers it too. */
export type ToolAnswer = Omit<ArgsOf<"mcp_result">, "id">;
export type LocalEngineStatus = ResultOf<"local_engine_status">;
export type ToolFound = NonNullable<LocalEngineStatus["lima"]>;
export type AcpEngine = ResultOf<"acp_engines">[number];
export type LimaInfo = ResultOf<"lima_info">;
export type BrokerStatus = ResultOf<"broker_status">;
export type ResolvedLink = ResultOf<"plim_resolve_link">;
/** `session` names this open's native session: a close that gives it ends that session and no later one. */
export type PlimOpened = ResultOf<"plim_open">;
/** A signed relay event, as the native signer answers it and the chats pass it around. */
export type NostrEvent = ResultOf<"plim_sign">;

// ---------------------------------------------------------------- events

export interface McpCall {
  id: number;
  client: { name: string; version: string | null };
  program: string | null;
  tool: string;
  arguments: JsonObject;
}

/** Each native event the page listens to, with its payload. */
export interface Events {
  "mcp://call": McpCall;
  "deeplink://pending": null;
  navigate: string;
  "vistrel://tick": null;
  "notification://clicked": string;
  "menu://command": string;
  "acp://message": { handle: string; message: Json };
  "acp://exit": { handle: string; code: number | null; stderr_tail: string };
  "lima://progress": { op: string; line: string };
}
export type EventName = keyof Events;
export const EVENT_NAMES = [
  "mcp://call",
  "deeplink://pending",
  "navigate",
  "vistrel://tick",
  "notification://clicked",
  "menu://command",
  "acp://message",
  "acp://exit",
  "lima://progress",
] as const satisfies readonly EventName[];

/**
 * Events no native part sends: a native application menu could, and the page listens for it.
 * Every other event the page listens to must be one the native side sends.
 */
export const PAGE_ONLY_EVENTS: readonly EventName[] = ["menu://command"];
/** Events the native side sends that the page does not listen to (the deep-link plugin's own). */
export const UNUSED_NATIVE_EVENTS: readonly string[] = ["deep-link://new-url"];

/** What a listener is handed for a native event. */
export interface NativeEvent<E extends EventName = EventName> {
  event: E;
  id: number;
  payload: Events[E];
}

// The framework plugin operations the page calls, with their arguments and results.
export type HttpHeaderList = [string, string][];
/** The header that carries a raw-body "plugin:http|fetch" call's configuration. */
export const HTTP_CLIENT_CONFIG_HEADER = "x-client-config";
export interface HttpClientConfig {
  /** The body as a byte list (the older form); a body sent as the raw bytes of the call leaves it out. */
  method: string;
  url: string;
  headers: HttpHeaderList;
  data?: number[] | null;
  maxRedirections?: number | null;
  connectTimeout?: number | null;
  proxy?: Json;
  danger?: Json;
}
export interface HttpResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: HttpHeaderList;
  rid: number;
}
export type WsMessage =
  | { type: "Text"; data: string }
  | { type: "Binary"; data: number[] }
  | { type: "Close"; data: { code: number; reason: string } | null }
  | { type: "Ping"; data: number[] }
  | { type: "Pong"; data: number[] };
export interface UpdateOffer {
  rid: number;
  version: string;
  body?: string | null;
  date?: string | null;
  currentVersion?: string | null;
}
export type UpdateEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface PluginOps {
  "plugin:event|listen": { args: { event: string; target: { kind: "Any" }; handler: number }; result: number };
  "plugin:event|unlisten": { args: { event: string; eventId: number }; result: null };
  // With a body, its raw bytes are the arguments and the configuration travels in the header
  // HTTP_CLIENT_CONFIG_HEADER (JSON in ASCII).
  "plugin:http|fetch": { args: { clientConfig: HttpClientConfig } | Uint8Array; result: number };
  "plugin:http|fetch_send": { args: { rid: number }; result: HttpResponseHead };
  "plugin:http|fetch_read_body": { args: { rid: number }; result: number[] | ArrayBuffer | Uint8Array };
  "plugin:http|fetch_cancel": { args: { rid: number }; result: null };
  "plugin:http|fetch_cancel_body": { args: { rid: number }; result: null };
  "plugin:websocket|connect": {
    args: { url: string; onMessage: ChannelRef; config: { headers: HttpHeaderList } };
    result: number;
  };
  "plugin:websocket|send": { args: { id: number; message: WsMessage }; result: null };
  "plugin:opener|open_url": { args: { url: string }; result: null };
  "plugin:dialog|open": { args: { options: JsonObject }; result: string | string[] | null };
  "plugin:dialog|message": { args: { message: string; title: string; kind: "info" | "error" }; result: boolean };
  "plugin:os|hostname": { args: NoArgs; result: string | null };
  "plugin:os|platform": { args: NoArgs; result: string };
  "plugin:os|version": { args: NoArgs; result: string };
  "plugin:os|arch": { args: NoArgs; result: string };
  "plugin:app|name": { args: NoArgs; result: string };
  "plugin:app|version": { args: NoArgs; result: string };
  "plugin:app|framework_version": { args: NoArgs; result: string };
  "plugin:process|restart": { args: NoArgs; result: null };
  "plugin:updater|check": { args: JsonObject; result: UpdateOffer | null };
  "plugin:updater|download_and_install": { args: { onEvent: ChannelRef; rid: number }; result: null };
  "plugin:resources|close": { args: { rid: number }; result: null };
  "plugin:window|set_theme": { args: { label: string; value: "light" | "dark" | null }; result: null };
  "plugin:window|start_dragging": { args: { label: string }; result: null };
  "plugin:window|internal_toggle_maximize": { args: { label: string }; result: null };
}
export type PluginOp = keyof PluginOps;

/** Every plugin operation the page calls (each must be granted to the window). */
export const PLUGIN_OPERATIONS = [
  "plugin:event|listen",
  "plugin:event|unlisten",
  "plugin:http|fetch",
  "plugin:http|fetch_send",
  "plugin:http|fetch_read_body",
  "plugin:http|fetch_cancel",
  "plugin:http|fetch_cancel_body",
  "plugin:websocket|connect",
  "plugin:websocket|send",
  "plugin:opener|open_url",
  "plugin:dialog|open",
  "plugin:dialog|message",
  "plugin:os|hostname",
  "plugin:os|platform",
  "plugin:os|version",
  "plugin:os|arch",
  "plugin:app|name",
  "plugin:app|version",
  "plugin:app|framework_version",
  "plugin:process|restart",
  "plugin:updater|check",
  "plugin:updater|download_and_install",
  "plugin:resources|close",
  "plugin:window|set_theme",
  "plugin:window|start_dragging",
  "plugin:window|internal_toggle_maximize",
] as const satisfies readonly PluginOp[];
// The list above names every operation of PluginOps (a compile error names a missing one).
const allOperationsListed: [Exclude<PluginOp, (typeof PLUGIN_OPERATIONS)[number]>] extends [never] ? true : never = true;
void allOperationsListed;

/** A callback channel as it travels in arguments: a marker text with its callback id. */
export type ChannelRef = string;
