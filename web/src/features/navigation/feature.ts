// The navigation as the composition makes it: where the window goes, the sidebar and the command
// table. The search palette comes last, from the features that hold what it finds (app/compose.ts).
import { defineFeature } from "../../services/feature";
import type { BaseServices } from "../../services/services";
import type { ViewRegistry } from "../../services/views";
import type { Trail } from "../../lib/trail";
import type { ViewSnapshot } from "../../session/snapshot";
import { CommandQueue } from "./commandQueue";
import { navigationServices } from "./context";
import * as texts from "./messages";
import { Navigation } from "./navigation";
import { startNavigation } from "./root";
import { Sidebar, type SidebarEntry } from "./sidebar";
import type { ViewStore } from "./view";

/** Whether this window has a screen of its own for a sidebar place. */
export function drawnHere(views: Required<ViewRegistry>, place: SidebarEntry): boolean {
  return place.kind === "section" ? views.sections[place.id] !== undefined : views.modes[place.id] !== undefined;
}

/** Goes to a sidebar place: a section at once, a workspace mode on the trail. */
export function choosePlace(navigation: Navigation, trail: Trail<ViewSnapshot>, entry: SidebarEntry): void {
  if (entry.kind === "section") navigation.choose(entry.id);
  else trail.choose(() => navigation.setMode(entry.id));
}

export const navigationFeature = defineFeature({
  name: "navigation",
  texts,
  context: navigationServices,
  make({ session, view, trail, toasts, clock, views, openSettings }: BaseServices & { view: ViewStore }) {
    const navigation = new Navigation(session, view, trail, toasts);
    const sidebar = new Sidebar((place) => drawnHere(views, place), session);
    const commands = new CommandQueue({ session, navigation, trail, sidebar, openSettings });
    const pickEntry = (index: number) => {
      const entry = sidebar.get().entries[index];
      if (entry) choosePlace(navigation, trail, entry);
    };
    return {
      services: { navigation, sidebar, commands },
      start: () => startNavigation({ navigation, commands, sidebar, clock, pickEntry }),
    };
  },
});
