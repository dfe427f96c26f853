// The updater as the composition makes it: its check command and its timer; the updater itself
// comes as its timer starts (lateUpdater.ts), unless a test hands one over.
import { defineFeature } from "../../services/feature";
import type { BaseServices } from "../../services/services";
import type { CommandQueue } from "../navigation/commandQueue";
import { updatesServices } from "./context";
import { LateUpdater } from "./lateUpdater";
import type { Updates } from "./updater";
import { updatesViews } from "./views";

export const updatesFeature = defineFeature({
  name: "updates",
  views: updatesViews,
  context: updatesServices,
  make({ clock, commands }: BaseServices & { commands: CommandQueue }, options: { updater?: Updates }) {
    const updater = options.updater ?? new LateUpdater(() => import("./updater").then(({ Updater }) => new Updater(undefined, clock)));
    commands.add("check-updates", () => void updater.checkForUpdates(true));
    return { services: { updater }, start: () => updater.startTimer() };
  },
});
