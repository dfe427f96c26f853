// The one description of everything that crosses between the page and the native side:
// every native command with its arguments (camelCase keys) and result (snake_case fields),
// and every native event with its payload. The bridge, the app and the fake bridge used by
// the tests are all typed by it.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };

export interface PkcePair {
  verifier: string;
  challenge: string;
  state: string;
}
export interface LoopbackListening {
  id: string;
  redirect_uri: string;
}
export interface TrayItem {
  id: string;
  label: string;
}

export type ToolLink = "absent" | "connected" | "other_copy" | "foreign" | "unreadable";
export interface ToolStatus {
  id: string;
  name: string;
  found: string | null;
  config_path: string;
  link: ToolLink;
  command: string | null;
  problem: string | null;
}
export interface ToolPreview {
  id: string;
  config_path: string;
  diff: string;
  changes: boolean;
  backup_path: string | null;
  command: string | null;
}
export interface ToolApplied {
  id: string;
  changed: boolean;
  backup_path: string | null;
  how: string;
}

export interface ComputerUsePermissions {
  platform: string;
  screenRecording: string;
  accessibility: string;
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
export interface ToolAnswer {
  text: string;
  isError: boolean;
  imagePng?: string | null;
}

export interface ToolFound {
  path: string;
  version: string | null;
}
export interface LocalEngineStatus {
  os: string;
  arch: string;
  needs_vm: boolean;
  lima: ToolFound | null;
  vm: { name: string; status: string; arch: string | null; cpus: number | null; memory_bytes: number | null } | null;
  other_engines: { id: string; label: string; tool: ToolFound | null }[];
}
export interface AcpEngine {
  id: string;
  label: string;
  installed: boolean;
  launchable: boolean;
}
export interface LimaInfo {
  limactl: string | null;
  version: string | null;
  app_managed: boolean;
  lima_home: string;
  vm: {
    status: string;
    arch: string | null;
    cpus: number | null;
    memory_bytes: number | null;
    disk_bytes: number | null;
    used_bytes: number | null;
    vm_type: string | null;
  } | null;
}
export interface BrokerStatus {
  vm_running: boolean;
  image_digest: string | null;
  image_arch: string | null;
  container: string;
  started_at: string | null;
  instance_uuid: string | null;
  group_uuid: string | null;
}
export interface ResolvedLink {
  client_key: string;
  app_name: string | null;
  identity_app_uuid: string | null;
  chat_url: string;
  logo_url: string | null;
}
/** `session` names this open's native session: a close that gives it ends that session and no later one. */
export interface PlimOpened {
  public_key: string;
  bootstrap: JsonObject;
  state_data: JsonObject;
  session: number;
}
export interface UnsignedEvent {
  kind: number;
  content: string;
  tags: string[][];
  created_at?: number | null;
}
/** A signed relay event, as the native signer answers it and the chats pass it around. */
export interface NostrEvent {
  id: string;
  pubkey: string;
  created_at: number;
  kind: number;
  tags: string[][];
  content: string;
  sig: string;
}

type NoArgs = Record<string, never>;

/** Each native command: its arguments as sent and its result. */
export interface Commands {
  pkce_pair: { args: NoArgs; result: PkcePair };
  secure_get: { args: { key: string }; result: string | null };
  secure_set: { args: { key: string; value: string }; result: null };
  secure_delete: { args: { key: string }; result: null };
  loopback_listen: { args: { redirectUris: string[]; timeoutSecs: number }; result: LoopbackListening };
  loopback_wait: { args: { id: string }; result: string };
  // The file's bytes travel as the raw request body, its name in the header "x-file-name".
  save_download: { args: Uint8Array; result: string | null };
  notify: { args: { id: string; title: string; body: string }; result: null };
  show_window: { args: NoArgs; result: null };
  set_tray_items: { args: { items: TrayItem[]; decisions: number }; result: null };
  set_attention_count: { args: { count: number }; result: null };
  deeplink_take: { args: NoArgs; result: string[] };
  mcp_ready: { args: NoArgs; result: null };
  mcp_executable: { args: NoArgs; result: string };
  mcp_result: { args: { id: number; text: string; isError: boolean; imagePng: string | null }; result: null };
  aitools_status: { args: NoArgs; result: ToolStatus[] };
  aitools_preview: { args: { id: string; connect: boolean }; result: ToolPreview };
  aitools_apply: { args: { id: string; connect: boolean }; result: ToolApplied };
  computer_use_permissions: { args: NoArgs; result: ComputerUsePermissions };
  computer_use_open_settings: { args: { which: string }; result: null };
  computer_use_perform: { args: { payload: ComputerUseRequest }; result: ToolAnswer };
  computer_use_set_gate: { args: { signedIn: boolean; enabled: boolean; allowed: string[]; epoch: number }; result: null };
  local_engine_status: { args: NoArgs; result: LocalEngineStatus };
  acp_engines: { args: NoArgs; result: AcpEngine[] };
  acp_start: { args: { engine: string; cwd: string }; result: string };
  acp_send: { args: { handle: string; message: Json }; result: null };
  acp_stop: { args: { handle: string }; result: null };
  acp_list: { args: NoArgs; result: string[] };
  lima_info: { args: NoArgs; result: LimaInfo };
  lima_install: { args: NoArgs; result: null };
  lima_create: { args: { cpus: number; memoryGib: number; diskGib: number; operation: string }; result: null };
  lima_start: { args: NoArgs; result: null };
  lima_stop: { args: NoArgs; result: null };
  lima_delete: { args: NoArgs; result: null };
  lima_set_resources: { args: { cpus: number; memoryGib: number; diskGib: number | null }; result: null };
  lima_logs: { args: { lines: number }; result: string };
  lima_cancel: { args: { operation: string }; result: boolean };
  broker_status: { args: NoArgs; result: BrokerStatus };
  broker_pull_acr: { args: { registry: string; reference: string; operation: string }; result: string };
  broker_load_image: { args: { path: string }; result: string };
  broker_start: {
    args: { token: string; groupUuid: string; maxConcurrency: number; repositoryAcquisition: boolean };
    result: null;
  };
  broker_stop: { args: NoArgs; result: null };
  broker_logs: { args: { lines: number }; result: string };
  plim_resolve_link: { args: { link: string }; result: ResolvedLink };
  plim_open: {
    args: { connection: string; clientKey: string; token: string; displayName: string | null };
    result: PlimOpened;
  };
  plim_close: { args: { connection: string; session: number | null }; result: null };
  plim_sign: { args: { connection: string; event: UnsignedEvent }; result: NostrEvent };
  plim_encrypt_self: { args: { connection: string; plaintext: string }; result: string };
  plim_decrypt_self: { args: { connection: string; payload: string }; result: string };
  plim_user_agent: { args: NoArgs; result: string };
}
export type CommandName = keyof Commands;
export type ArgsOf<C extends CommandName> = Commands[C]["args"];
export type ResultOf<C extends CommandName> = Commands[C]["result"];

/** Every native command name, in the order of the native table (the test compares the two). */
export const COMMAND_NAMES = [
  "pkce_pair",
  "secure_get",
  "secure_set",
  "secure_delete",
  "loopback_listen",
  "loopback_wait",
  "save_download",
  "notify",
  "show_window",
  "set_tray_items",
  "set_attention_count",
  "deeplink_take",
  "mcp_ready",
  "mcp_executable",
  "mcp_result",
  "aitools_status",
  "aitools_preview",
  "aitools_apply",
  "computer_use_permissions",
  "computer_use_open_settings",
  "computer_use_perform",
  "computer_use_set_gate",
  "local_engine_status",
  "acp_engines",
  "acp_start",
  "acp_send",
  "acp_stop",
  "acp_list",
  "lima_info",
  "lima_install",
  "lima_create",
  "lima_start",
  "lima_stop",
  "lima_delete",
  "lima_set_resources",
  "lima_logs",
  "lima_cancel",
  "broker_status",
  "broker_pull_acr",
  "broker_load_image",
  "broker_start",
  "broker_stop",
  "broker_logs",
  "plim_resolve_link",
  "plim_open",
  "plim_close",
  "plim_sign",
  "plim_encrypt_self",
  "plim_decrypt_self",
  "plim_user_agent",
] as const satisfies readonly CommandName[];

/** How the native side reads an argument (its reader's kind). */
export type ArgKind =
  "text" | "u32" | "u64" | "bool" | "opt_text" | "opt_u32" | "opt_u64" | "texts" | "value" | "tray_items" | "event" | "computer_use";

type ArgList<C extends CommandName> = ArgsOf<C> extends Uint8Array ? "raw" : readonly (readonly [keyof ArgsOf<C>, ArgKind])[];

/** Each command's arguments in the order the native side reads them, with their kinds ("raw": the bytes are the body). */
export const COMMAND_ARGS = {
  pkce_pair: [],
  secure_get: [["key", "text"]],
  secure_set: [
    ["key", "text"],
    ["value", "text"],
  ],
  secure_delete: [["key", "text"]],
  loopback_listen: [
    ["redirectUris", "texts"],
    ["timeoutSecs", "u64"],
  ],
  loopback_wait: [["id", "text"]],
  save_download: "raw",
  notify: [
    ["id", "text"],
    ["title", "text"],
    ["body", "text"],
  ],
  show_window: [],
  set_tray_items: [
    ["items", "tray_items"],
    ["decisions", "u32"],
  ],
  set_attention_count: [["count", "u32"]],
  deeplink_take: [],
  mcp_ready: [],
  mcp_executable: [],
  mcp_result: [
    ["id", "u64"],
    ["text", "text"],
    ["isError", "bool"],
    ["imagePng", "opt_text"],
  ],
  aitools_status: [],
  aitools_preview: [
    ["id", "text"],
    ["connect", "bool"],
  ],
  aitools_apply: [
    ["id", "text"],
    ["connect", "bool"],
  ],
  computer_use_permissions: [],
  computer_use_open_settings: [["which", "text"]],
  computer_use_perform: [["payload", "computer_use"]],
  computer_use_set_gate: [
    ["signedIn", "bool"],
    ["enabled", "bool"],
    ["allowed", "texts"],
    ["epoch", "u64"],
  ],
  local_engine_status: [],
  acp_engines: [],
  acp_start: [
    ["engine", "text"],
    ["cwd", "text"],
  ],
  acp_send: [
    ["handle", "text"],
    ["message", "value"],
  ],
  acp_stop: [["handle", "text"]],
  acp_list: [],
  lima_info: [],
  lima_install: [],
  lima_create: [
    ["cpus", "u32"],
    ["memoryGib", "u32"],
    ["diskGib", "u32"],
    ["operation", "opt_text"],
  ],
  lima_start: [],
  lima_stop: [],
  lima_delete: [],
  lima_set_resources: [
    ["cpus", "u32"],
    ["memoryGib", "u32"],
    ["diskGib", "opt_u32"],
  ],
  lima_logs: [["lines", "opt_u64"]],
  lima_cancel: [["operation", "opt_text"]],
  broker_status: [],
  broker_pull_acr: [
    ["registry", "text"],
    ["reference", "text"],
    ["operation", "opt_text"],
  ],
  broker_load_image: [["path", "text"]],
  broker_start: [
    ["token", "text"],
    ["groupUuid", "text"],
    ["maxConcurrency", "u32"],
    ["repositoryAcquisition", "bool"],
  ],
  broker_stop: [],
  broker_logs: [["lines", "opt_u32"]],
  plim_resolve_link: [["link", "text"]],
  plim_open: [
    ["connection", "text"],
    ["clientKey", "text"],
    ["token", "text"],
    ["displayName", "opt_text"],
  ],
  plim_close: [
    ["connection", "text"],
    ["session", "opt_u32"],
  ],
  plim_sign: [
    ["connection", "text"],
    ["event", "event"],
  ],
  plim_encrypt_self: [
    ["connection", "text"],
    ["plaintext", "text"],
  ],
  plim_decrypt_self: [
    ["connection", "text"],
    ["payload", "text"],
  ],
  plim_user_agent: [],
} as const satisfies { [C in CommandName]: ArgList<C> };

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
          ? unknown
          : S extends { readonly array: infer I }
            ? ShapeValue<I>[]
            : S extends { readonly nullable: infer I }
              ? ShapeValue<I> | null
              : S extends { readonly object: infer O }
                ? { -readonly [K in keyof O]: ShapeValue<O[K]> }
                : never;

const str = "string";
const nul = <S extends Shape>(s: S) => ({ nullable: s }) as const;
const list = <S extends Shape>(s: S) => ({ array: s }) as const;
const obj = <O extends { readonly [field: string]: Shape }>(o: O) => ({ object: o }) as const;
const toolFound = nul(obj({ path: str, version: nul(str) }));

/** Each command's result shape, as the native table declares it. */
export const COMMAND_RESULTS = {
  pkce_pair: obj({ verifier: str, challenge: str, state: str }),
  secure_get: nul(str),
  secure_set: "null",
  secure_delete: "null",
  loopback_listen: obj({ id: str, redirect_uri: str }),
  loopback_wait: str,
  save_download: nul(str),
  notify: "null",
  show_window: "null",
  set_tray_items: "null",
  set_attention_count: "null",
  deeplink_take: list(str),
  mcp_ready: "null",
  mcp_executable: str,
  mcp_result: "null",
  aitools_status: list(
    obj({
      id: str,
      name: str,
      found: nul(str),
      config_path: str,
      link: str,
      command: nul(str),
      problem: nul(str),
    }),
  ),
  aitools_preview: obj({ id: str, config_path: str, diff: str, changes: "boolean", backup_path: nul(str), command: nul(str) }),
  aitools_apply: obj({ id: str, changed: "boolean", backup_path: nul(str), how: str }),
  computer_use_permissions: obj({ platform: str, screenRecording: str, accessibility: str }),
  computer_use_open_settings: "null",
  computer_use_perform: obj({ text: str, isError: "boolean" }),
  computer_use_set_gate: "null",
  local_engine_status: obj({
    os: str,
    arch: str,
    needs_vm: "boolean",
    lima: toolFound,
    vm: nul(obj({ name: str, status: str, arch: nul(str), cpus: nul("number"), memory_bytes: nul("number") })),
    other_engines: list(obj({ id: str, label: str, tool: toolFound })),
  }),
  acp_engines: list(obj({ id: str, label: str, installed: "boolean", launchable: "boolean" })),
  acp_start: str,
  acp_send: "null",
  acp_stop: "null",
  acp_list: list(str),
  lima_info: obj({
    limactl: nul(str),
    version: nul(str),
    app_managed: "boolean",
    lima_home: str,
    vm: nul(
      obj({
        status: str,
        arch: nul(str),
        cpus: nul("number"),
        memory_bytes: nul("number"),
        disk_bytes: nul("number"),
        used_bytes: nul("number"),
        vm_type: nul(str),
      }),
    ),
  }),
  lima_install: "null",
  lima_create: "null",
  lima_start: "null",
  lima_stop: "null",
  lima_delete: "null",
  lima_set_resources: "null",
  lima_logs: str,
  lima_cancel: "boolean",
  broker_status: obj({
    vm_running: "boolean",
    image_digest: nul(str),
    image_arch: nul(str),
    container: str,
    started_at: nul(str),
    instance_uuid: nul(str),
    group_uuid: nul(str),
  }),
  broker_pull_acr: str,
  broker_load_image: str,
  broker_start: "null",
  broker_stop: "null",
  broker_logs: str,
  plim_resolve_link: obj({ client_key: str, app_name: nul(str), identity_app_uuid: nul(str), chat_url: str, logo_url: nul(str) }),
  plim_open: obj({ public_key: str, bootstrap: "json", state_data: "json", session: "number" }),
  plim_close: "null",
  plim_sign: obj({ id: str, pubkey: str, created_at: "number", kind: "number", tags: list(list(str)), content: str, sig: str }),
  plim_encrypt_self: str,
  plim_decrypt_self: str,
  plim_user_agent: str,
} as const satisfies { [C in CommandName]: Shape };

// Every command's typed result fits its declared shape (a compile error names the one that does not).
type ShapeMismatches = {
  [C in CommandName]: ResultOf<C> extends ShapeValue<(typeof COMMAND_RESULTS)[C]> ? never : C;
}[CommandName];
const shapesFit: [ShapeMismatches] extends [never] ? true : ShapeMismatches = true;
void shapesFit;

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
