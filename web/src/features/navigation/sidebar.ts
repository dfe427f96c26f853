// The sidebar: shown in full or hidden, its arrangement per organization (which places it
// lists and in which order, kept as "nav.{org}"), and the entries it shows (Control with 1 to 9
// picks one). By default it lists the places this window draws; the others are one choice away
// in the customize dialog.
import * as v from "valibot";
import { cachedDataCleared, persistedFamily } from "../../lib/persisted";
import { storage } from "../../lib/storage";
import { Store } from "../../lib/store";
import type { AppSession } from "../../session/appSession";
import type { OrgId } from "../../session/orgId";
import type { Section, WorkspaceMode } from "../../session/places";

export const SIDEBAR_MODE_KEY = "layout.sidebar.mode";
export type SidebarMode = "full" | "hidden";
export type SidebarEntry = { kind: "section"; id: Section } | { kind: "mode"; id: WorkspaceMode };

const section = (id: Section): SidebarEntry => ({ kind: "section", id });
const mode = (id: WorkspaceMode): SidebarEntry => ({ kind: "mode", id });

/** Every place the sidebar can list, in its natural order. Their ids are unique across kinds. */
export const SIDEBAR_PLACES: readonly SidebarEntry[] = [
  ...(["overview", "decisions", "activity", "workflows", "connections", "models", "organization", "vault", "chat", "plim"] as const).map(
    section,
  ),
  ...(["tickets", "staff", "apps", "media", "runners", "registry", "quality", "billing", "sovalt"] as const).map(mode),
];

const placeById = new Map(SIDEBAR_PLACES.map((p) => [p.id as string, p]));
// Stryker disable next-line ConditionalExpression: place ids are unique across kinds, so the kind never decides alone
export const sameEntry = (a: SidebarEntry, b: SidebarEntry) => a.kind === b.kind && a.id === b.id;

/** The places the sidebar lists, in order, and the others (in their natural order). */
export interface Arrangement {
  shown: SidebarEntry[];
  others: SidebarEntry[];
}

// Stored: {"shown": [place id, ...]}. Unknown and repeated ids are dropped; an arrangement that
// lists nothing reads as the default, so the sidebar never ends up empty.
const storedSchema = v.object({ shown: v.array(v.string()) });
const stored = persistedFamily<{ shown: string[] } | null>("nav.", v.nullable(storedSchema), () => null);

export class Sidebar extends Store<{ mode: SidebarMode; entries: SidebarEntry[]; org: string | null; arrangement: Arrangement }> {
  /** @param drawnHere whether this window has a screen of its own for a place */
  constructor(
    private drawnHere: (place: SidebarEntry) => boolean,
    session?: AppSession,
  ) {
    super({
      mode: storage.get(SIDEBAR_MODE_KEY) === "hidden" ? "hidden" : "full",
      entries: [],
      org: null,
      // Stryker disable next-line ObjectLiteral,ArrayDeclaration: replaced by the read just below, before anyone sees it
      arrangement: { shown: [], others: [] },
    });
    this.patch({ arrangement: this.read(null) });
    cachedDataCleared.on(() => this.patch({ arrangement: this.read(this.get().org) }));
    if (session) {
      const follow = () => this.useOrganization(session.get().identity?.org ?? null);
      follow();
      session.subscribe(follow);
    }
  }

  setMode(mode: SidebarMode): void {
    storage.set(SIDEBAR_MODE_KEY, mode);
    this.patch({ mode });
  }
  toggle(): void {
    this.setMode(this.get().mode === "hidden" ? "full" : "hidden");
  }
  /** The shell tells which entries it shows, in order. */
  showEntries(entries: SidebarEntry[]): void {
    const current = this.get().entries;
    if (current.length === entries.length && current.every((e, i) => sameEntry(e, entries[i]))) return;
    this.patch({ entries });
  }

  /** The arrangement follows the window's organization (none: the default, never stored). */
  useOrganization(identityOrg: OrgId | null): void {
    const org = identityOrg || null;
    // Stryker disable next-line ConditionalExpression: reading the same organization again gives the same arrangement
    if (org === this.get().org) return;
    this.patch({ org, arrangement: this.read(org) });
  }

  /** The places shown by default: those this window draws. */
  defaultArrangement(): Arrangement {
    return split(SIDEBAR_PLACES.filter((p) => this.drawnHere(p)));
  }

  /** Keeps an arrangement for the current organization (an empty one is not kept). */
  arrange(shown: SidebarEntry[]): void {
    const { org } = this.get();
    const arrangement = split(unique(shown));
    if (arrangement.shown.length === 0) return;
    if (org) stored(org).set({ shown: arrangement.shown.map((p) => p.id) });
    this.patch({ arrangement });
  }

  /** Back to the default arrangement; the stored one is removed. */
  reset(): void {
    const { org } = this.get();
    // Stryker disable next-line ConditionalExpression: without an organization nothing was kept to remove
    if (org) stored(org).remove();
    this.patch({ arrangement: this.defaultArrangement() });
  }

  /** Whether this window has a screen of its own for a place. */
  isDrawnHere(place: SidebarEntry): boolean {
    return this.drawnHere(place);
  }

  private read(org: string | null): Arrangement {
    const kept = org ? stored(org).get() : null;
    // Stryker disable next-line ArrayDeclaration: an id that names no place is dropped just after
    const shown = unique((kept?.shown ?? []).flatMap((id) => placeById.get(id) ?? []));
    return shown.length > 0 ? split(shown) : this.defaultArrangement();
  }
}

function unique(places: SidebarEntry[]): SidebarEntry[] {
  return places.filter((p, i) => places.findIndex((q) => sameEntry(p, q)) === i);
}

function split(shown: SidebarEntry[]): Arrangement {
  return { shown, others: SIDEBAR_PLACES.filter((p) => !shown.some((s) => sameEntry(s, p))) };
}
