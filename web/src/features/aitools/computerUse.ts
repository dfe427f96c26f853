// Computer use, per person: the switch, its one-time confirmation, the AI tools allowed to use
// this computer, and the gate the native side checks every action against. The epoch rises
// whenever a permission may have been withdrawn, so an action decided before that is refused.
import type { Clock } from "../../lib/clock";
import { decodeOr, listOf, v } from "../../lib/decode";
import { storage } from "../../lib/storage";
import { Store } from "../../lib/store";
import { bareId } from "../../session/platform";
import type { GrantStore } from "./grants";

export interface ToolPermission {
  key: string;
  userUuid: string;
  allowedAt: string;
}
export interface Gate {
  signedIn: boolean;
  enabled: boolean;
  allowed: string[];
  epoch: number;
}

const USERS_KEY = "computerUse.users";
const enabledKey = (user: string) => `computerUse.enabled.${user}`;
const confirmedKey = (user: string) => `computerUse.confirmed.${user}`;
const toolsKey = (user: string) => `computerUse.tools.${user}`;

const nonEmpty = v.pipe(v.string(), v.nonEmpty());
const permissionSchema = v.object({ key: nonEmpty, userUuid: nonEmpty, allowedAt: v.string() });
const usersSchema = listOf(nonEmpty);

/** The id the native gate knows a tool by, for one person. */
export const callerId = (user: string, key: string) => `${user}|${key}`;

export class ComputerUse extends Store<{ revision: number }> {
  /**
   * Starts from the clock rather than 0: the native gate ignores an epoch lower than the last
   * one it took, and it outlives a reload of this page.
   */
  private epochValue: number;

  constructor(
    private clock: Clock,
    private grants: GrantStore,
    private person: () => string | null,
  ) {
    super({ revision: 0 });
    this.epochValue = clock.now() * 1000;
  }

  get epoch(): number {
    return this.epochValue;
  }

  /** The gate for the person signed in now (closed when nobody is). */
  gate(): Gate {
    const user = this.person();
    if (!user) return { signedIn: false, enabled: false, allowed: [], epoch: this.epochValue };
    return {
      signedIn: true,
      enabled: this.enabled(user),
      allowed: this.tools(user).map((t) => callerId(user, t.key)),
      epoch: this.epochValue,
    };
  }

  enabled(user: string): boolean {
    return storage.get(enabledKey(user)) === "1";
  }

  confirmed(user: string): boolean {
    return storage.get(confirmedKey(user)) === "1";
  }

  /** The tools a person allowed to use this computer. */
  tools(user: string): ToolPermission[] {
    return decodeOr(listOf(permissionSchema), storage.getJson<unknown>(toolsKey(user), []), []).filter(
      (t) => bareId(t.userUuid) === bareId(user),
    );
  }

  isAllowed(user: string, key: string): boolean {
    return this.tools(user).some((t) => t.key === key);
  }

  setEnabled(user: string, on: boolean): void {
    this.remember(user);
    storage.set(enabledKey(user), on ? "1" : "0");
    if (!on) this.epochValue++;
    this.bump();
  }

  confirm(user: string): void {
    storage.set(confirmedKey(user), "1");
    this.bump();
  }

  allow(user: string, key: string): void {
    if (this.isAllowed(user, key)) return;
    this.remember(user);
    storage.setJson(toolsKey(user), [...this.tools(user), { key, userUuid: user, allowedAt: new Date(this.clock.now()).toISOString() }]);
    this.bump();
  }

  disallow(user: string, key: string): void {
    storage.setJson(
      toolsKey(user),
      this.tools(user).filter((t) => t.key !== key),
    );
    this.epochValue++;
    this.bump();
  }

  /** Nobody is signed in any more: actions decided before now are refused. */
  signedOut(): void {
    this.epochValue++;
    this.bump();
  }

  /** Keeps only the allowed tools that still have a grant of the same person and key. */
  reconcile(): void {
    const people = new Set([...this.users(), ...this.grants.get().map((g) => g.userUuid)]);
    let dropped = false;
    for (const user of people) {
      const tools = this.tools(user);
      const kept = tools.filter((t) => this.grants.find(t.key, user) !== null);
      if (kept.length === tools.length) continue;
      storage.setJson(toolsKey(user), kept);
      dropped = true;
    }
    if (!dropped) return;
    this.epochValue++;
    this.bump();
  }

  private users(): string[] {
    return decodeOr(usersSchema, storage.getJson<unknown>(USERS_KEY, []), []);
  }

  private remember(user: string): void {
    const users = this.users();
    if (!users.includes(user)) storage.setJson(USERS_KEY, [...users, user]);
  }

  private bump(): void {
    this.set({ revision: this.get().revision + 1 });
  }
}
