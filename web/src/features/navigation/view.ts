// Where the window is: its section or workspace mode, what is selected there, the assistant's
// conversation and the app chat it shows, and whether it runs the app chats without a sign-in.
// The navigation keeps it; views read it with `useView(select)`, features through
// `navigation.view`.
import { useSelector, type Readable } from "../../lib/store";
import { serviceContext } from "../../services/services";
import type { AppSession } from "../../session/appSession";
import type { AppState } from "../../session/state";
import type { OpenTarget, PlimDeepLink, Section, WorkspaceMode } from "../../session/places";

export interface ViewState {
  section: Section;
  mode: WorkspaceMode;
  /** The selected item of the current view. */
  target: OpenTarget | null;
  conversationId: string | null;
  plimChatId: string | null;
  plimDeepLink: PlimDeepLink | null;
  chatsOnly: boolean;
}

function viewOf(s: AppState): ViewState {
  return {
    section: s.section,
    mode: s.mode,
    target: s.target,
    conversationId: s.conversationId,
    plimChatId: s.plimChatId,
    plimDeepLink: s.plimDeepLink,
    chatsOnly: s.chatsOnly,
  };
}

/** The view record; for now read from, and written to, the session's. */
export class ViewStore implements Readable<ViewState> {
  private last: { from: AppState; view: ViewState } | null = null;

  constructor(private session: AppSession) {}

  get = (): ViewState => {
    const from = this.session.get();
    if (this.last?.from !== from) this.last = { from, view: viewOf(from) };
    return this.last.view;
  };

  subscribe = (listener: () => void): (() => void) => this.session.subscribe(listener);

  /** Replaces the named fields. */
  patch(change: Partial<ViewState>): void {
    this.session.update(change);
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
