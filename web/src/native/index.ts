// The page's typed way to the native side: the in-app test, invoke and listen, and the
// wrappers every feature uses, each with its browser form.
import { wellFormedDeep } from "./wellFormed";
import { nativeBridge, takeEarlyRead } from "./bridge";
import { Channel } from "./channel";
import type { ArgsOf, CommandName, EventName, Events, NativeEvent, PluginOp, PluginOps, ResultOf, TrayItem } from "./contract";

let desktop: boolean | undefined;

/** True inside the desktop app (the native bridge is injected); decided once per page. */
export function isDesktopApp(): boolean {
  // Stryker disable next-line ConditionalExpression: asked again, the answer is the same: the bridge is injected before the page runs and stays
  if (desktop === undefined) desktop = nativeBridge() !== null;
  return desktop;
}
/** Tests switch between "desktop app" and "browser" by clearing the cached answer. */
export function resetDesktopCheckForTests(): void {
  desktop = undefined;
}

// Stryker disable next-line StringLiteral: no platform name is in the text either way
const userAgent = () => (typeof navigator === "undefined" ? "" : navigator.userAgent);
export const isMac = () => userAgent().includes("Mac");
export const isLinux = () => /Linux/.test(userAgent()) && !/Android/.test(userAgent());

/** How every caller turns a failure into text: an error's message, else the value as text. */
export function errorText(error: unknown): string {
  // Stryker disable next-line ConditionalExpression: an error is also an object with a message, read the same way below
  if (error instanceof Error) return error.message;
  // Stryker disable next-line ConditionalExpression,StringLiteral: a text passed over becomes itself through String() below
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  try {
    return typeof error === "object" ? JSON.stringify(error) : String(error);
  } catch {
    return String(error);
  }
}

export interface InvokeOptions {
  headers?: Record<string, string>;
  /** The call must reach the native side even if the page is going away (a small body only). */
  keepalive?: boolean;
}

function bridgeOrFail() {
  const bridge = nativeBridge();
  if (!bridge) throw new Error("Only in the desktop app.");
  return bridge;
}

/**
 * Hands a call to the bridge. Every string in the arguments is made well-formed first: the
 * native JSON reader refuses a lone surrogate, which would fail the whole command.
 */
function send(command: string, args: unknown, options?: InvokeOptions): Promise<unknown> {
  try {
    const body = ArrayBuffer.isView(args) ? args : wellFormedDeep(args ?? {});
    return bridgeOrFail().invoke(command, body, options);
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Invokes one of the program's own commands; rejects with the command's error value. */
export function invoke<C extends CommandName>(command: C, args?: ArgsOf<C>, options?: InvokeOptions): Promise<ResultOf<C>> {
  return send(command, args, options) as Promise<ResultOf<C>>;
}

/** Calls a framework plugin operation. */
export function plugin<P extends PluginOp>(op: P, args?: PluginOps[P]["args"], options?: InvokeOptions): Promise<PluginOps[P]["result"]> {
  return send(op, args, options) as Promise<PluginOps[P]["result"]>;
}

/** The guarded form the VM and runner client uses: fails at once outside the app. */
export function invokeDesktop<C extends CommandName>(command: C, args?: ArgsOf<C>): Promise<ResultOf<C>> {
  // Stryker disable next-line ConditionalExpression: outside the app invoke fails with the same error
  if (!isDesktopApp()) return Promise.reject(new Error("Only in the desktop app."));
  return invoke(command, args);
}

export type Unlisten = () => void;

/** Listens to a native event; resolves to the function that stops listening. */
export async function listen<E extends EventName>(event: E, handler: (event: NativeEvent<E>) => void): Promise<Unlisten> {
  const bridge = bridgeOrFail();
  const callbackId = bridge.transformCallback((raw) => handler(raw as NativeEvent<E>));
  const eventId = await plugin("plugin:event|listen", { event, target: { kind: "Any" }, handler: callbackId });
  return () => {
    bridge.unregisterCallback?.(callbackId);
    void plugin("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

/**
 * Listens to a native event until the returned stop is called. Unlike `listen`, the stop works
 * at once, even before the native side confirmed the listener: a listener confirmed after its
 * stop is removed right away and never calls the handler. `onSettled` tells once whether the
 * native side took the listener (never after the stop). Outside the app it does nothing.
 */
export function listenUntilStopped<E extends EventName>(
  event: E,
  handler: (event: NativeEvent<E>) => void,
  onSettled?: (listening: boolean) => void,
): () => void {
  if (!isDesktopApp()) return () => {};
  let stopped = false;
  let unlisten: Unlisten | null = null;
  listen(event, (e) => {
    if (!stopped) handler(e);
  }).then(
    (u) => {
      if (stopped) return u();
      unlisten = u;
      onSettled?.(true);
    },
    (error) => {
      console.error(`listening to ${event} failed:`, errorText(error));
      if (!stopped) onSettled?.(false);
    },
  );
  return () => {
    // Stryker disable next-line ConditionalExpression: a second stop finds the listener already gone
    if (stopped) return;
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}

export { Channel };
export type { Events };

// ---------------------------------------------------------------- wrappers

export const secureStore = {
  get: (key: string) => takeEarlyRead(key) ?? invoke("secure_get", { key }),
  set: (key: string, value: string) => {
    takeEarlyRead(key);
    return invoke("secure_set", { key, value });
  },
  remove: (key: string) => {
    takeEarlyRead(key);
    return invoke("secure_delete", { key });
  },
};

export const pkcePair = () => invoke("pkce_pair");

export const loopback = {
  listen: (redirectUris: string[], timeoutSecs = 300) => invoke("loopback_listen", { redirectUris, timeoutSecs }),
  wait: (id: string) => invoke("loopback_wait", { id }),
};

export async function openExternal(url: string): Promise<void> {
  if (isDesktopApp()) {
    await plugin("plugin:opener|open_url", { url });
    return;
  }
  window.open(url, "_blank", "noopener");
}

export function setAttentionCount(count: number): void {
  // Stryker disable next-line ConditionalExpression: in a browser the call fails at once and is ignored, as here
  if (isDesktopApp()) void invoke("set_attention_count", { count }).catch(() => {});
}
export function setTrayItems(items: TrayItem[], decisions: number): void {
  // Stryker disable next-line ConditionalExpression: in a browser the call fails at once and is ignored, as here
  if (isDesktopApp()) void invoke("set_tray_items", { items, decisions }).catch(() => {});
}
export function showWindow(): void {
  // Stryker disable next-line ConditionalExpression: in a browser the call fails at once and is ignored, as here
  if (isDesktopApp()) void invoke("show_window").catch(() => {});
}

export async function showNotification(id: string, title: string, body: string): Promise<void> {
  if (isDesktopApp()) await invoke("notify", { id, title, body });
}

/** Listens to clicks on this program's notifications; answers the stop. */
export function onNotificationClicked(handler: (id: string) => void): () => void {
  return listenUntilStopped("notification://clicked", (e) => handler(e.payload));
}

export function localEngineStatus() {
  return isDesktopApp() ? invoke("local_engine_status") : Promise.resolve(null);
}

/** A message box: the native dialog inside the app, the browser's alert elsewhere. */
export async function messageBox(message: string, options: { title?: string; error?: boolean } = {}): Promise<void> {
  const title = options.title ?? "Merovant Vistrel";
  if (isDesktopApp()) {
    await plugin("plugin:dialog|message", { message, title, kind: options.error ? "error" : "info" }).catch(() => {});
    return;
  }
  window.alert(message);
}

/** The label of the window this page lives in. */
export const WINDOW_LABEL = "main";

/** Makes the window follow a theme, or the system's (null); failures are ignored. */
export function setWindowTheme(value: "light" | "dark" | null): void {
  // Stryker disable next-line ConditionalExpression: in a browser the call fails at once and is ignored, as here
  if (isDesktopApp()) void plugin("plugin:window|set_theme", { label: WINDOW_LABEL, value }).catch(() => {});
}

/** The computer's name, or null when it cannot be told (and in a browser). */
export function hostname(): Promise<string | null> {
  return isDesktopApp() ? plugin("plugin:os|hostname").catch(() => null) : Promise.resolve(null);
}

/** Platform, version and architecture of this computer, inside the app. */
export async function osFacts(): Promise<{ platform: string; version: string; arch: string } | null> {
  // Stryker disable next-line ConditionalExpression: in a browser the three calls fail at once, which answers null too
  if (!isDesktopApp()) return null;
  try {
    const [platform, version, arch] = await Promise.all([
      plugin("plugin:os|platform"),
      plugin("plugin:os|version"),
      plugin("plugin:os|arch"),
    ]);
    return { platform, version, arch };
  } catch {
    return null;
  }
}

/** The native file or folder chooser; null when the person cancels. */
export function openDialog(options: {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  filters?: { name: string; extensions: string[] }[];
}) {
  return plugin("plugin:dialog|open", { options: options as never });
}
