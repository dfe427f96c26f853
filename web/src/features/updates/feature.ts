// The updater as the composition makes it: its check command and its timer.
import { defineFeature } from "../../services/feature";
import type { BaseServices } from "../../services/services";
import type { CommandQueue } from "../navigation/commandQueue";
import { updatesServices } from "./context";
import { Updater } from "./updater";
import { updatesViews } from "./views";

export const updatesFeature = defineFeature({
  name: "updates",
  views: updatesViews,
  context: updatesServices,
  make({ clock, commands }: BaseServices & { commands: CommandQueue }) {
    const updater = new Updater(undefined, clock);
    commands.add("check-updates", () => void updater.checkForUpdates(true));
    return { services: { updater }, start: () => updater.startTimer() };
  },
});
