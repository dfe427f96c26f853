// Where the window is: its section or workspace mode, what is selected there, the assistant's
// conversation and the app chat it shows, and whether it runs the app chats without a sign-in.
// The navigation keeps it; views read it with `useView(select)`, features through
// `navigation.view`. The first services make it, since the first screen needs chats-only mode;
// the session reaches it only through `SessionView`.
import { storage } from "../../lib/storage";
import { Store, useSelector } from "../../lib/store";
import { serviceContext } from "../../services/services";
import type { SessionView } from "../../session/appSession";
import { WORKSPACE_MODES, type OpenTarget, type PlimDeepLink, type Section, type WorkspaceMode } from "../../session/places";
import type { WebPlace } from "./elsewhere";

export const CHATS_ONLY_KEY = "desktop.chatsOnly";
export const MODE_KEY = "app.mode";

export interface ViewState {
  section: Section;
  mode: WorkspaceMode;
  /** The selected item of the current view. */
  target: OpenTarget | null;
  conversationId: string | null;
  plimChatId: string | null;
  plimDeepLink: PlimDeepLink | null;
  chatsOnly: boolean;
  /**
   * A place this window draws no screen for, asked for from the keyboard or a menu: a note stands
   * where it would be, over the selection it was asked over.
   */
  note: { place: WebPlace; over: OpenTarget | null } | null;
}

/** The note's place while it is shown: choosing another item puts the item's pane back. */
/** The page a view shows, whatever is selected on it: the mode and, in Vistrel's own mode, its section. */
export const homeOf = (v: Pick<ViewState, "mode" | "section">): string => `${v.mode}|${v.mode === "vistrel" ? v.section : ""}`;

export const shownNote = (v: ViewState): WebPlace | null => (v.note && v.note.over === v.target ? v.note.place : null);

export function readMode(): WorkspaceMode {
  const v = storage.get(MODE_KEY);
  return WORKSPACE_MODES.find((m) => m === v) ?? "vistrel";
}

/** The view a window opens with: the stored workspace mode and chats-only mode. */
export function initialView(): ViewState {
  return {
    section: "overview",
    mode: readMode(),
    target: null,
    conversationId: null,
    plimChatId: null,
    plimDeepLink: null,
    chatsOnly: storage.get(CHATS_ONLY_KEY) === "1",
    note: null,
  };
}

export class ViewStore extends Store<ViewState> implements SessionView {
  constructor() {
    super(initialView());
  }

  /**
   * The item pane and the note belong to the place they were opened in: a change of section or
   * workspace mode closes them, unless the same change names the selection of the new place
   * (opening an item there, going back through the trail).
   */
  override patch(change: Partial<ViewState>): void {
    const now = this.get();
    const moved =
      (change.section !== undefined && change.section !== now.section) || (change.mode !== undefined && change.mode !== now.mode);
    if (moved && !("target" in change)) change = { ...change, target: null };
    if (moved && !("note" in change)) change = { ...change, note: null };
    super.patch(change);
  }

  startsInChats(): boolean {
    return this.get().chatsOnly;
  }

  /** The selection and the conversation were the organization's; the app chats stay open. */
  organizationLeft(): void {
    this.patch({ target: null, conversationId: null, section: this.get().section === "plim" ? "plim" : "overview" });
  }

  /** The selection, the conversation and the app chat were the person's. */
  signedOut(): void {
    this.patch({ target: null, conversationId: null, plimChatId: null });
  }
}

export const viewServices = serviceContext<{ view: ViewStore }>("the window's view");

/** The view store itself, for a view that changes it. */
export function useViewStore(): ViewStore {
  return viewServices.use().view;
}

/** A part of the view record; the component re-renders only when that part changes. */
export function useView<T>(select: (view: ViewState) => T, isEqual?: (a: T, b: T) => boolean): T {
  return useSelector(useViewStore(), select, isEqual);
}
