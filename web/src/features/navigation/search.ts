// The search palette's store: what the person can reach from this window (places, decisions,
// sessions, assistant chats, app chats, apps and, from three characters, tickets), ranked as the
// AI tools' search ranks, the recent searches ("search.recent") and the row chosen.
import * as v from "valibot";
import type { Clock, TimerId } from "../../lib/clock";
import { persistedJson } from "../../lib/persisted";
import { searchScore, type Searchable } from "../../lib/search";
import { Store } from "../../lib/store";
import { codePointLength, cutText } from "../../lib/text";
import type { AppSession } from "../../session/appSession";
import { isStale } from "../../session/orgSession";

export type FoundKind = "section" | "decision" | "session" | "conversation" | "chat" | "app" | "ticket";

export interface Found extends Searchable {
  kind: FoundKind;
  /** Unique within the palette. */
  key: string;
  /** Whether opening it leaves this window for the browser. */
  inBrowser?: boolean;
  open(): void;
}

/** What the palette searches; the slow parts answer for one organization's request. */
export interface SearchSources {
  /** What the window already holds: places, the board, the chats. */
  local(): Found[];
  /** The organization's apps (read once per opening). */
  apps(signal: AbortSignal): Promise<Found[]>;
  /** Tickets matching a query of three characters or more. */
  tickets(query: string, signal: AbortSignal): Promise<Found[]>;
}

export const RECENT_KEY = "search.recent";
const RECENT_LIMIT = 8;
const LIMIT = 30;
const TICKET_WAIT_MS = 250;
const recentSearches = persistedJson(RECENT_KEY, v.array(v.string()), (): string[] => []);

export interface SearchState {
  open: boolean;
  query: string;
  results: Found[];
  /** The row Enter opens (-1: none). */
  active: number;
  /** Tickets or apps still being read. */
  loading: boolean;
  recent: string[];
}

const closed = (): SearchState => ({
  open: false,
  query: "",
  results: [],
  active: -1,
  loading: false,
  // A list written elsewhere (an older version, a hand edit) may hold more than are kept, or one
  // twice; the palette lists each once.
  recent: [...new Set(recentSearches.get())].slice(0, RECENT_LIMIT),
});

/** The items that match a query, best first (an empty query matches nothing). */
export function rank(items: Found[], query: string): Found[] {
  if (!query.trim()) return [];
  return (
    items
      .map((item, at) => ({ item, at, score: searchScore(item, query) }))
      .filter((s) => s.score > 0)
      // Stryker disable next-line ArithmeticOperator: the sort is stable, so the tie-break only restates the sources' order
      .sort((a, b) => b.score - a.score || a.at - b.at)
      .map((s) => s.item)
  );
}

export class Search extends Store<SearchState> {
  private apps: Found[] = [];
  private tickets: { query: string; found: Found[] } = { query: "", found: [] };
  private controller: AbortController | null = null;
  private ticketTimer: TimerId | null = null;

  constructor(
    private deps: {
      session: AppSession;
      clock: Clock;
      sources: SearchSources;
      /**
       * Whether the window draws the palette now: one asked for on a screen without it would
       * stay open unseen and appear by itself on the next screen that has it.
       */
      drawn(): boolean;
    },
  ) {
    super(closed());
  }

  show(): void {
    if (this.get().open || !this.deps.drawn()) return;
    this.controller = new AbortController();
    this.apps = [];
    this.tickets = { query: "", found: [] };
    this.set({ ...closed(), open: true });
    const signal = this.controller.signal;
    this.deps.sources.apps(signal).then(
      (found) => {
        if (signal.aborted) return;
        this.apps = found;
        this.refresh();
      },
      () => {},
    );
  }

  close(): void {
    this.controller?.abort();
    this.controller = null;
    this.stopTicketTimer();
    this.set(closed());
  }

  setQuery(query: string): void {
    if (!this.get().open) return;
    this.patch({ query });
    this.refresh();
    this.stopTicketTimer();
    const q = cutText(query.trim(), 200);
    if (codePointLength(q) < 3 || q === this.tickets.query) return;
    // Tickets are read once the typing pauses; an answer for an older query is dropped.
    this.patch({ loading: true });
    this.ticketTimer = this.deps.clock.setTimeout(() => {
      this.ticketTimer = null;
      const signal = this.controller?.signal;
      if (!signal) return;
      this.deps.sources.tickets(q, signal).then(
        (found) => {
          if (signal.aborted || cutText(this.get().query.trim(), 200) !== q) return;
          this.tickets = { query: q, found };
          this.patch({ loading: false });
          this.refresh();
        },
        (error) => {
          if (signal.aborted || isStale(error)) return;
          this.patch({ loading: false });
        },
      );
    }, TICKET_WAIT_MS);
  }

  /** Moves the chosen row by one, held within the results. */
  move(by: 1 | -1): void {
    const { results, active } = this.get();
    if (results.length === 0) return;
    this.patch({ active: Math.min(results.length - 1, Math.max(0, active + by)) });
  }

  choose(index: number): void {
    if (index >= 0 && index < this.get().results.length) this.patch({ active: index });
  }

  /** Opens a result (the chosen one by default), keeps the query among the recent, closes. */
  openResult(index = this.get().active): void {
    const found = this.get().results[index];
    if (!found) return;
    const query = this.get().query.trim();
    if (query) recentSearches.set([query, ...recentSearches.get().filter((q) => q !== query)].slice(0, RECENT_LIMIT));
    this.close();
    found.open();
  }

  private refresh(): void {
    const { query } = this.get();
    const q = query.trim();
    const ticketsFound = codePointLength(q) >= 3 && this.tickets.query === cutText(q, 200) ? this.tickets.found : [];
    // Tickets come after what ranks here, as the platform's search already ordered them.
    // One row per key: the sources may name the same thing twice (an app listed twice, a ticket
    // in two pages), and the list is keyed by it.
    const seen = new Set<string>();
    const results = [...rank([...this.deps.sources.local(), ...this.apps], q), ...ticketsFound]
      .filter((r) => !seen.has(r.key) && seen.add(r.key))
      .slice(0, LIMIT);
    const previous = this.get().results[this.get().active];
    const kept = previous ? results.findIndex((r) => r.key === previous.key) : -1;
    this.patch({ results, active: results.length === 0 ? -1 : Math.max(0, kept) });
  }

  private stopTicketTimer(): void {
    if (this.ticketTimer !== null) this.deps.clock.clearTimeout(this.ticketTimer);
    this.ticketTimer = null;
  }
}
