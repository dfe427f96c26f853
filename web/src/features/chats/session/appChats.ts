// The window's one manager of app chat connections: which chats are connected (the newest
// `keepAlive` enabled ones), opened on demand and closed when they drop out.
import { Store } from "../../../lib/store";
import type { AppChat, AppChatList } from "./chatList";
import { AppChatConnection, type ConnectionDeps } from "./connection";
import type { ChatTokenSource } from "./tokens";

export type TokenFor = (app: AppChat) => ChatTokenSource;

export class AppChats {
  readonly connections = new Map<string, AppChatConnection>();
  /** Raised at every change of a connection or of the set; views select from it. */
  readonly changes = new Store<{ version: number }>({ version: 0 });
  private tokenFor: TokenFor | null = null;

  constructor(
    readonly list: AppChatList,
    private readonly deps: ConnectionDeps,
  ) {
    list.subscribe(() => this.reconcile());
  }

  subscribe = (listener: () => void): (() => void) => this.changes.subscribe(listener);

  /** Sets how each app gets its tokens, then brings the connections in line. */
  configure(tokenFor: TokenFor): void {
    this.tokenFor = tokenFor;
    this.reconcile();
  }

  get configured(): boolean {
    return this.tokenFor !== null;
  }

  get(id: string): AppChatConnection | undefined {
    return this.connections.get(id);
  }

  all(): AppChatConnection[] {
    return [...this.connections.values()];
  }

  /** The connection of a listed app, made on demand while tokens can be had. */
  connection(id: string): AppChatConnection | undefined {
    const existing = this.connections.get(id);
    if (existing) return existing;
    const app = this.list.find(id);
    if (!app || !this.tokenFor) return undefined;
    const made = new AppChatConnection(app, this.tokenFor(app), this.deps, () => this.bump());
    this.connections.set(id, made);
    this.bump();
    return made;
  }

  reconcile(): void {
    const { apps, keepAlive } = this.list.get();
    for (const [id, connection] of [...this.connections]) {
      const app = apps.find((a) => a.id === id);
      if (!app || !app.enabled) {
        this.connections.delete(id);
        connection.signOut();
        this.bump();
      } else if (app !== connection.app) {
        connection.app = app;
        this.bump();
      }
    }
    if (!this.tokenFor) return;
    const enabled = apps.filter((a) => a.enabled).sort((a, b) => b.lastUsed - a.lastUsed);
    enabled.forEach((app, i) => {
      if (i < keepAlive) {
        const connection = this.connection(app.id);
        if (connection?.status.kind === "idle") void connection.open();
      } else {
        const connection = this.connections.get(app.id);
        if (connection && connection.status.kind !== "idle") connection.close();
      }
    });
  }

  /** Shows a chat: it becomes the most recently used and is opened (unless it is not loaded). */
  activate(id: string): void {
    this.list.touch(id);
    this.reconcile();
    if (this.list.find(id)?.enabled) void this.connection(id)?.open();
  }

  closeAll(): void {
    const all = [...this.connections.values()];
    this.connections.clear();
    this.tokenFor = null;
    for (const c of all) c.signOut();
    this.bump();
  }

  /** The sum of the attention every connection reports (the badge's share of the chats). */
  attentionCount(): number {
    let n = 0;
    for (const c of this.connections.values()) n += c.activity.attention;
    return n;
  }

  private bump(): void {
    this.changes.set({ version: this.changes.get().version + 1 });
  }
}
