// The one description of everything that crosses between the page and the native side:
// every native command with its arguments (camelCase keys) and result (snake_case fields),
// and every native event with its payload. The bridge, the app and the fake bridge used by
// the tests are all typed by it.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };

export interface PkcePair { verifier: string; challenge: string; state: string }
export interface LoopbackListening { id: string; redirect_uri: string }
export interface TrayItem { id: string; label: string }

export type ToolLink = "absent" | "connected" | "other_copy" | "foreign" | "unreadable";
export interface ToolStatus {
  id: string; name: string; found: string | null; config_path: string; link: ToolLink;
  command: string | null; problem: string | null;
}
export interface ToolPreview {
  id: string; config_path: string; diff: string; changes: boolean; backup_path: string | null; command: string | null;
}
export interface ToolApplied { id: string; changed: boolean; backup_path: string | null; how: string }

export interface ComputerUsePermissions { platform: string; screenRecording: string; accessibility: string }
export interface ComputerUseRequest {
  action: string; callerId: string; epoch: number; screen?: number | null; x?: number | null; y?: number | null;
  button?: string | null; count?: number | null; text?: string | null; key?: string | null; command?: boolean | null;
  shift?: boolean | null; option?: boolean | null; control?: boolean | null; dx?: number | null; dy?: number | null;
}
export interface ToolAnswer { text: string; isError: boolean; imagePng?: string | null }

export interface ToolFound { path: string; version: string | null }
export interface LocalEngineStatus {
  os: string; arch: string; needs_vm: boolean; lima: ToolFound | null;
  vm: { name: string; status: string; arch: string; cpus: number; memory_bytes: number } | null;
  other_engines: { id: string; label: string; tool: ToolFound | null }[];
}
export interface AcpEngine { id: string; label: string; installed: boolean; launchable: boolean }
export interface LimaInfo {
  limactl: string | null; version: string | null; app_managed: boolean; lima_home: string;
  vm: {
    status: string; arch: string; cpus: number; memory_bytes: number; disk_bytes: number; used_bytes: number; vm_type: string;
  } | null;
}
export interface BrokerStatus {
  vm_running: boolean; image_digest: string | null; image_arch: string | null; container: string;
  started_at: string | null; instance_uuid: string | null; group_uuid: string | null;
}
export interface ResolvedLink {
  client_key: string; app_name: string | null; identity_app_uuid: string | null; chat_url: string; logo_url: string | null;
}
export interface PlimOpened { public_key: string; bootstrap: JsonObject; state_data: JsonObject }
export interface UnsignedEvent { kind: number; content: string; tags: string[][]; created_at?: number | null }
export interface SignedEvent {
  id: string; pubkey: string; created_at: number; kind: number; tags: string[][]; content: string; sig: string;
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
  lima_info: { args: NoArgs; result: LimaInfo };
  lima_install: { args: NoArgs; result: null };
  lima_create: { args: { cpus: number; memoryGib: number; diskGib: number }; result: null };
  lima_start: { args: NoArgs; result: null };
  lima_stop: { args: NoArgs; result: null };
  lima_delete: { args: NoArgs; result: null };
  lima_set_resources: { args: { cpus: number; memoryGib: number; diskGib: number | null }; result: null };
  lima_logs: { args: { lines: number }; result: string };
  broker_status: { args: NoArgs; result: BrokerStatus };
  broker_pull_acr: { args: { registry: string; reference: string }; result: string };
  broker_load_image: { args: { path: string }; result: string };
  broker_start: {
    args: { token: string; groupUuid: string; maxConcurrency: number; repositoryAcquisition: boolean }; result: null;
  };
  broker_stop: { args: NoArgs; result: null };
  broker_logs: { args: { lines: number }; result: string };
  plim_resolve_link: { args: { link: string }; result: ResolvedLink };
  plim_open: {
    args: { connection: string; clientKey: string; token: string; displayName: string | null }; result: PlimOpened;
  };
  plim_close: { args: { connection: string }; result: null };
  plim_sign: { args: { connection: string; event: UnsignedEvent }; result: SignedEvent };
  plim_encrypt_self: { args: { connection: string; plaintext: string }; result: string };
  plim_decrypt_self: { args: { connection: string; payload: string }; result: string };
  plim_user_agent: { args: NoArgs; result: string };
}
export type CommandName = keyof Commands;
export type ArgsOf<C extends CommandName> = Commands[C]["args"];
export type ResultOf<C extends CommandName> = Commands[C]["result"];

/** Every native command name, in the order of the native table (the test compares the two). */
export const COMMAND_NAMES = [
  "pkce_pair", "secure_get", "secure_set", "secure_delete", "loopback_listen", "loopback_wait", "save_download",
  "notify", "show_window", "set_tray_items", "set_attention_count", "deeplink_take", "mcp_ready", "mcp_executable",
  "mcp_result", "aitools_status", "aitools_preview", "aitools_apply", "computer_use_permissions",
  "computer_use_open_settings", "computer_use_perform", "computer_use_set_gate", "local_engine_status",
  "acp_engines", "acp_start", "acp_send", "acp_stop", "lima_info", "lima_install", "lima_create", "lima_start",
  "lima_stop", "lima_delete", "lima_set_resources", "lima_logs", "broker_status", "broker_pull_acr",
  "broker_load_image", "broker_start", "broker_stop", "broker_logs", "plim_resolve_link", "plim_open", "plim_close",
  "plim_sign", "plim_encrypt_self", "plim_decrypt_self", "plim_user_agent",
] as const satisfies readonly CommandName[];

/** Each command's argument keys in the order the native side reads them ("raw": the bytes are the body). */
export const COMMAND_ARGS = {
  pkce_pair: [], secure_get: ["key"], secure_set: ["key", "value"], secure_delete: ["key"],
  loopback_listen: ["redirectUris", "timeoutSecs"], loopback_wait: ["id"], save_download: "raw",
  notify: ["id", "title", "body"], show_window: [], set_tray_items: ["items", "decisions"], set_attention_count: ["count"],
  deeplink_take: [], mcp_ready: [], mcp_executable: [], mcp_result: ["id", "text", "isError", "imagePng"],
  aitools_status: [], aitools_preview: ["id", "connect"], aitools_apply: ["id", "connect"], computer_use_permissions: [],
  computer_use_open_settings: ["which"], computer_use_perform: ["payload"],
  computer_use_set_gate: ["signedIn", "enabled", "allowed", "epoch"], local_engine_status: [], acp_engines: [],
  acp_start: ["engine", "cwd"], acp_send: ["handle", "message"], acp_stop: ["handle"], lima_info: [], lima_install: [],
  lima_create: ["cpus", "memoryGib", "diskGib"], lima_start: [], lima_stop: [], lima_delete: [],
  lima_set_resources: ["cpus", "memoryGib", "diskGib"], lima_logs: ["lines"], broker_status: [],
  broker_pull_acr: ["registry", "reference"], broker_load_image: ["path"],
  broker_start: ["token", "groupUuid", "maxConcurrency", "repositoryAcquisition"], broker_stop: [], broker_logs: ["lines"],
  plim_resolve_link: ["link"], plim_open: ["connection", "clientKey", "token", "displayName"], plim_close: ["connection"],
  plim_sign: ["connection", "event"], plim_encrypt_self: ["connection", "plaintext"],
  plim_decrypt_self: ["connection", "payload"], plim_user_agent: [],
} as const satisfies { [C in CommandName]: ArgsOf<C> extends Uint8Array ? "raw" : readonly (keyof ArgsOf<C>)[] };

export interface McpCall {
  id: number; client: { name: string; version: string | null }; program: string | null; tool: string; arguments: JsonObject;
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
  "mcp://call", "deeplink://pending", "navigate", "vistrel://tick", "notification://clicked", "menu://command",
  "acp://message", "acp://exit", "lima://progress",
] as const satisfies readonly EventName[];

/** What a listener is handed for a native event. */
export interface NativeEvent<E extends EventName = EventName> { event: E; id: number; payload: Events[E] }

// The framework plugin operations the page calls, with their arguments and results.
export type HttpHeaderList = [string, string][];
/** The header that carries a raw-body "plugin:http|fetch" call's configuration. */
export const HTTP_CLIENT_CONFIG_HEADER = "x-client-config";
export interface HttpClientConfig {
  /** The body as a byte list (the older form); a body sent as the raw bytes of the call leaves it out. */
  method: string; url: string; headers: HttpHeaderList; data?: number[] | null;
  maxRedirections?: number | null; connectTimeout?: number | null; proxy?: Json; danger?: Json;
}
export interface HttpResponseHead { status: number; statusText: string; url: string; headers: HttpHeaderList; rid: number }
export type WsMessage =
  | { type: "Text"; data: string }
  | { type: "Binary"; data: number[] }
  | { type: "Close"; data: { code: number; reason: string } | null }
  | { type: "Ping"; data: number[] }
  | { type: "Pong"; data: number[] };
export interface UpdateOffer { rid: number; version: string; body?: string | null; date?: string | null; currentVersion?: string | null }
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
    args: { url: string; onMessage: ChannelRef; config: { headers: HttpHeaderList } }; result: number;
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

/** A callback channel as it travels in arguments: a marker text with its callback id. */
export type ChannelRef = string;
