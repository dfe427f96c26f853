// The AI tools the person allowed ("aitools.grants"): one grant per (grant key, person), each
// pinned to the organization the window worked in when it was allowed. Read once and cached;
// every change writes the whole list and tells the listeners, except the last-use stamp, which
// every call sets: stamps wait in memory and are written together a while later. A grant keeps
// its organization as stored (and sent as the scope); its `org` is decoded from it when read.
import { systemClock, type Clock, type TimerId } from "../../lib/clock";
import { cachedDataCleared, persistedJson } from "../../lib/persisted";
import { listOf, v } from "../../lib/decode";
import { Signal, type Readable } from "../../lib/store";
import { orgId, type OrgId } from "../../session/orgId";
import { bareId } from "../../session/platform";

export interface Grant {
  key: string;
  client: string;
  program: string | null;
  userUuid: string;
  email?: string;
  /** The organization as the platform wrote it: what is stored and sent as the scope. */
  orgUuid: string;
  /** The same organization, to compare. */
  org: OrgId;
  orgName: string | null;
  grantedAt: string;
  lastUsedAt?: string;
}

/** A grant as it is stored: everything but the decoded `org`. */
type StoredGrant = Omit<Grant, "org">;

const optionalText = v.optional(v.fallback(v.string(), ""));

const grantSchema = v.pipe(
  v.object({
    key: v.string(),
    client: v.string(),
    userUuid: v.string(),
    orgUuid: v.string(),
    program: v.fallback(v.nullable(v.string()), null),
    email: optionalText,
    orgName: v.fallback(v.nullable(v.string()), null),
    grantedAt: v.fallback(v.string(), ""),
    lastUsedAt: optionalText,
  }),
  v.transform((g): Grant => ({
    key: g.key,
    client: g.client,
    program: g.program,
    userUuid: g.userUuid,
    orgUuid: g.orgUuid,
    org: orgId(g.orgUuid),
    orgName: g.orgName,
    grantedAt: g.grantedAt,
    ...(g.email ? { email: g.email } : {}),
    ...(g.lastUsedAt ? { lastUsedAt: g.lastUsedAt } : {}),
  })),
);

export const GRANTS_KEY = "aitools.grants";
/** How long last-use stamps wait in memory before they are written, all at once. */
export const STAMP_WRITE_DELAY_MS = 30_000;

const storedForm = ({ org: _org, ...grant }: Grant): StoredGrant => grant;

const ofPerson = (g: Grant, user: string) => bareId(g.userUuid) === bareId(user);
const samePerson = (g: Grant, key: string, user: string) => g.key === key && ofPerson(g, user);

/** The grants in `list` of a person. */
export const grantsOf = (list: Grant[], user: string): Grant[] => list.filter((g) => ofPerson(g, user));

export class GrantStore implements Readable<Grant[]> {
  private stored = persistedJson(
    GRANTS_KEY,
    listOf(grantSchema),
    () => [],
    (list) => list.map(storedForm),
  );
  private changed = new Signal();
  private stopClearWatch: () => void;
  /** The list with last-use stamps not written yet, and the timer that writes it. */
  private unsaved: Grant[] | null = null;
  private saveTimer: TimerId | null = null;

  constructor(private clock: Clock = systemClock) {
    // "Clear" on the About page removes the list: everything that shows or uses it reloads now.
    this.stopClearWatch = cachedDataCleared.on(() => {
      this.dropUnsaved();
      this.changed.emit();
    });
  }

  get = (): Grant[] => this.unsaved ?? this.stored.get();
  subscribe = (listener: () => void): (() => void) => this.changed.on(listener);

  /** The grant of a tool for a person, if any. */
  find(key: string, user: string): Grant | null {
    return this.get().find((g) => samePerson(g, key, user)) ?? null;
  }

  /** A person's grants. */
  of(user: string): Grant[] {
    return grantsOf(this.get(), user);
  }

  /** Stores a grant in place of any of the same key and person. */
  put(grant: Grant): void {
    this.write([...this.get().filter((g) => !samePerson(g, grant.key, grant.userUuid)), grant]);
  }

  /** Removes a grant; answers it (null when there was none). */
  remove(key: string, user: string): Grant | null {
    const gone = this.find(key, user);
    if (gone) this.write(this.get().filter((g) => g !== gone));
    return gone;
  }

  /**
   * Stamps a grant's last use without telling anyone, as it changes nothing shown at once. The
   * stamp is written with the next change, by `save`, or at the latest after STAMP_WRITE_DELAY_MS.
   */
  touch(key: string, user: string, at: string): void {
    this.unsaved = this.get().map((g) => (samePerson(g, key, user) ? { ...g, lastUsedAt: at } : g));
    this.saveTimer ??= this.clock.setTimeout(() => this.save(), STAMP_WRITE_DELAY_MS);
  }

  /** Writes the last-use stamps still held in memory (the page is going away). */
  save(): void {
    const list = this.unsaved;
    this.dropUnsaved();
    if (list) this.stored.set(list);
  }

  dispose(): void {
    this.save();
    this.stopClearWatch();
  }

  private write(list: Grant[]): void {
    this.dropUnsaved();
    this.stored.set(list);
    this.changed.emit();
  }

  private dropUnsaved(): void {
    // Stryker disable next-line ConditionalExpression,EqualityOperator: a timer left running only writes the list as it stands a little early, or nothing
    if (this.saveTimer !== null) this.clock.clearTimeout(this.saveTimer);
    this.saveTimer = null;
    this.unsaved = null;
  }
}
