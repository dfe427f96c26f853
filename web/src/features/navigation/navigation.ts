// Where links, the tray, notifications and the keyboard take the window. What other features
// open (a conversation, an app, an attention item, ...) is theirs: they set their handler here
// when the session is composed; until then each handler takes the window as near as it can.
import { showWindow } from "../../native";
import { storage } from "../../lib/storage";
import { Signal } from "../../lib/store";
import type { Trail } from "../../lib/trail";
import type { AppSession } from "../../session/appSession";
import type { Phase } from "../../session/state";
import { MODE_SECTIONS, type OpenTarget, type Section, type WorkspaceMode } from "../../session/places";
import type { ViewSnapshot } from "../../session/snapshot";
import type { Toasts } from "../../lib/toasts";
import { LINK_SECTIONS } from "./linkSections";
import type { WebPlace } from "./elsewhere";
import { CHATS_ONLY_KEY, MODE_KEY, shownNote, type ViewStore } from "./view";

export interface NavigationHandlers {
  /** A new assistant chat. */
  newChat(): void;
  /** An assistant conversation by id. */
  openConversation(id: string): void;
  /** The apps mode with that app open. */
  openApp(id: string): void;
  /** A Needs-you item by id; when there is none, the overview. */
  openAttentionItem(id: string): void;
  /** An app chat, optionally at a channel and a thread in it. */
  openPlimChat(chatAppId: string, channel?: string, thread?: string): void;
  /** Selects an agent in the agents view ("local:{handle}" for a local one). */
  selectAgent(id: string): void;
  /** The coding panel of an assistant conversation (its id, or its id without hyphens). */
  openCodingConversation(key: string): void;
  /** The workflow builder with that entry selected. */
  openWorkflowEntry(key: string): void;
  newWorkflow(): void;
  newApp(): void;
  newRunnerGroup(): void;
  search(): void;
  newCodingSession(): void;
  toggleCodingPanel(): void;
  refresh(): void;
}

export class Navigation {
  readonly handlers: NavigationHandlers;
  /**
   * Chats-only mode (the app chats without a sign-in) is on for the window: entered, or the
   * window is signed out while it is kept on; false when the person leaves it.
   */
  readonly chatsOnlyChanged = new Signal<boolean>();

  constructor(
    private session: AppSession,
    /** Where the window is. */
    readonly view: ViewStore,
    private trail: Trail<ViewSnapshot>,
    private toasts: Toasts | null = null,
  ) {
    session.phaseChanged.on((phase) => this.followPhase(phase));
    const select = (section: Section) => this.trail.follow(() => this.selectSection(section));
    this.handlers = {
      newChat: () => select("chat"),
      openConversation: (id) =>
        this.trail.follow(() => {
          this.selectSection("chat");
          this.view.patch({ conversationId: id });
        }),
      // Apps, workflows and the coding panel have no screen in this window. A link or a clicked
      // notification opens their page in the web application; a key or a menu command only
      // shows a note with the button that does, since no key press starts another program.
      openApp: () => this.openInWeb("apps"),
      openAttentionItem: () => select("overview"),
      openPlimChat: () => select("plim"),
      selectAgent: () => {},
      openCodingConversation: (key) => this.handlers.openConversation(key),
      openWorkflowEntry: () => this.openInWeb("workflows"),
      newWorkflow: () => this.showNote("workflows"),
      newApp: () => this.showNote("apps"),
      newRunnerGroup: () => select("runners"),
      search: () => {},
      newCodingSession: () => select("coding"),
      toggleCodingPanel: () => this.toggleNote("coding"),
      refresh: () => void this.session.refreshBoard(undefined, true),
    };
  }

  /**
   * Chooses a section; some sections switch the workspace mode instead. The selection and the
   * note stay in the place left (`ViewStore.patch`); choosing the section shown starts it afresh.
   */
  selectSection(section: Section): void {
    const mode = MODE_SECTIONS[section];
    if (mode) this.setMode(mode);
    else {
      // Stryker disable next-line ConditionalExpression,StringLiteral: choosing Vistrel's own mode again writes what is kept and closes a note the next line closes too
      if (this.view.get().mode !== "vistrel") this.setMode("vistrel");
      this.view.patch({ section, target: null, note: null });
    }
  }

  /** Another workspace mode; the selection belonged to the one left, so it goes with it. */
  setMode(mode: WorkspaceMode): void {
    storage.set(MODE_KEY, mode);
    this.view.patch({ mode });
    this.closeNote();
  }

  /** The app chats without a sign-in; kept across restarts until the person signs in or leaves it. */
  enterChatsOnly(): void {
    storage.set(CHATS_ONLY_KEY, "1");
    this.view.patch({ chatsOnly: true, section: "plim" });
    this.session.update({ error: undefined });
    this.chatsOnlyChanged.emit(true);
  }

  leaveChatsOnly(): void {
    storage.remove(CHATS_ONLY_KEY);
    this.view.patch({ chatsOnly: false });
    this.chatsOnlyChanged.emit(false);
  }

  /** A sign-in ends chats-only mode; a window signed out in it opens the chats without one. */
  private followPhase(phase: Phase): void {
    const on = this.view.get().chatsOnly;
    if (phase === "signedIn" || phase === "onboarding") {
      storage.remove(CHATS_ONLY_KEY);
      if (on) this.view.patch({ chatsOnly: false });
    } else if (phase === "signedOut" && on) this.chatsOnlyChanged.emit(true);
  }

  /** Features put their own handlers in place (once, when the session is composed). */
  handle(handlers: Partial<NavigationHandlers>): void {
    Object.assign(this.handlers, handlers);
  }

  /** Opens a target and brings the window forward. */
  navigateTo(target: OpenTarget): void {
    switch (target.kind) {
      case "decision":
        this.open("decisions", target);
        break;
      case "session":
        this.open("activity", target);
        break;
      case "chat":
        this.handlers.openConversation(target.id);
        break;
      case "app":
        this.handlers.openApp(target.id);
        break;
      case "section": {
        const section = LINK_SECTIONS.find((s) => s === target.id);
        if (section === "chat") this.handlers.newChat();
        else if (section) this.trail.follow(() => this.selectSection(section));
        break;
      }
    }
    showWindow();
  }

  /** A section with one of its items selected (or none). */
  open(section: Section, target: OpenTarget | null): void {
    this.trail.follow(() => {
      this.selectSection(section);
      this.view.patch({ target });
    });
  }

  /** A place whose screen lives only in the web application: opened there, and the window says so. */
  openInWeb(place: WebPlace): void {
    // The places' addresses come with the first one opened so.
    void import("./elsewhere").then(
      (elsewhere) => elsewhere.openInWeb(place, this.toasts),
      (error: unknown) => console.error("the web places did not load:", error),
    );
  }

  /** The note for a place this window doesn't draw, where its screen would be. */
  showNote(place: WebPlace): void {
    this.view.patch({ note: { place, over: this.view.get().target } });
  }

  /** Shows the place's note, or hides it when it is the one shown. */
  toggleNote(place: WebPlace): void {
    if (shownNote(this.view.get()) === place) this.closeNote();
    else this.showNote(place);
  }

  closeNote(): void {
    this.view.patch({ note: null });
  }

  /** A section chosen from the sidebar or a go-to command: the back history starts afresh. */
  choose(section: Section): void {
    this.trail.choose(() => this.selectSection(section));
  }

  /** The tray's choices: "new-chat", "decisions", "attn:{id}"; anything else does nothing. */
  trayChoice(payload: string): void {
    if (payload === "new-chat") this.handlers.newChat();
    else if (payload === "decisions") this.trail.follow(() => this.selectSection("decisions"));
    else if (payload.startsWith("attn:")) this.handlers.openAttentionItem(payload.slice(5));
  }
}
