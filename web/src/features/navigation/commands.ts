// The one table of application commands: the "menu://command" event, the keyboard shortcuts
// and the menus all run commands from it. An unknown id does nothing.
import { openExternal } from "../../native";
import { services as addresses } from "../../config/services";
import { setAppearance } from "../../lib/appearance";
import type { AppSession } from "../../session/appSession";
import type { Section, WorkspaceMode } from "../../session/places";
import type { Trail } from "../../lib/trail";
import type { ViewSnapshot } from "../../session/snapshot";
import type { Navigation } from "./navigation";
import type { Sidebar } from "./sidebar";
import { CUSTOMIZE_EVENT } from "./customizeEvent";

export type SettingsTarget = "ai-tools" | "computer-use" | "about";

export interface CommandDeps {
  session: AppSession;
  navigation: Navigation;
  trail: Trail<ViewSnapshot>;
  sidebar: Sidebar;
  openSettings(page: SettingsTarget): void;
}

/** Whether a diagram canvas is on screen (the find command searches in it then). */
const diagramOnScreen = () => typeof document !== "undefined" && document.querySelector("[data-diagram-canvas]") !== null;

export class AppCommands {
  private table = new Map<string, () => void>();

  constructor(d: CommandDeps) {
    const { session, navigation, trail, sidebar } = d;
    const h = navigation.handlers;
    const chooseMode = (mode: WorkspaceMode) => trail.choose(() => navigation.setMode(mode));
    const go = (section: Section) => () => navigation.choose(section);
    const entries: [string, () => void][] = [
      [
        "new-chat",
        () => {
          const s = navigation.view.get();
          if (s.mode === "vistrel" && s.section === "workflows") h.newWorkflow();
          else if (s.mode === "apps") h.newApp();
          else if (s.mode === "runners" || s.section === "runners") h.newRunnerGroup();
          else h.newChat();
        },
      ],
      ["new-app", () => h.newApp()],
      [
        "new-runner-group",
        () => {
          chooseMode("runners");
          h.newRunnerGroup();
        },
      ],
      ...(
        [
          "overview",
          "decisions",
          "activity",
          "tickets",
          "workflows",
          "agents",
          "coding",
          "apps",
          "connections",
          "organization",
          "quality",
        ] as const
      ).map((s): [string, () => void] => [`go-${s}`, go(s)]),
      ["go-runners", () => chooseMode("runners")],
      [
        "go-vault",
        () =>
          trail.choose(() => {
            navigation.setMode("vistrel");
            navigation.selectSection("vault");
          }),
      ],
      ["go-registry", () => chooseMode("registry")],
      ["toggle-sovalt", () => chooseMode(navigation.view.get().mode === "sovalt" ? "vistrel" : "sovalt")],
      ["go-vistrel", () => chooseMode("vistrel")],
      ["go-billing", () => chooseMode("billing")],
      ["toggle-sidebar", () => sidebar.toggle()],
      ["hide-sidebar", () => sidebar.setMode(sidebar.get().mode === "hidden" ? "full" : "hidden")],
      [
        "customize-sidebar",
        () => {
          if (sidebar.get().mode === "hidden") sidebar.setMode("full");
          window.dispatchEvent(new Event(CUSTOMIZE_EVENT));
        },
      ],
      ["search", () => h.search()],
      ["new-coding-session", () => h.newCodingSession()],
      ["toggle-coding-panel", () => h.toggleCodingPanel()],
      ["refresh", () => h.refresh()],
      ["find", () => (diagramOnScreen() ? window.dispatchEvent(new Event("merovant:diagram-find")) : h.search())],
      ["theme-system", () => setAppearance("system")],
      ["theme-light", () => setAppearance("light")],
      ["theme-dark", () => setAppearance("dark")],
      ["open-web", () => void openExternal(addresses.webApp).catch(() => {})],
      ["sign-out", () => void session.signOut()],
      ["settings", () => d.openSettings("ai-tools")],
      ["ai-tools", () => d.openSettings("ai-tools")],
      ["computer-use", () => d.openSettings("computer-use")],
      ["about", () => d.openSettings("about")],
    ];
    for (const [id, run] of entries) this.table.set(id, run);
  }

  /** A feature's own command (set once, when the session is composed): "check-updates", "test-notification". */
  add(id: string, run: () => void): void {
    this.table.set(id, run);
  }

  has(id: string): boolean {
    return this.table.has(id);
  }

  /** Runs a command; an unknown id does nothing. */
  run(id: string): void {
    this.table.get(id)?.();
  }
}
