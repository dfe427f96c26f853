// The computer as the composition makes it: it answers the new runner group command.
import { httpFetch } from "../../native/http";
import { defineFeature } from "../../services/feature";
import type { BaseServices } from "../../services/services";
import type { Navigation } from "../navigation/navigation";
import type { ViewStore } from "../navigation/view";
import { Computer } from "./computer";
import { computerServices } from "./context";
import * as texts from "./messages";
import { computerViews } from "./views";

export const computerFeature = defineFeature({
  name: "computer",
  texts,
  views: computerViews,
  context: computerServices,
  make({ session, clock, view, trail, navigation }: BaseServices & { view: ViewStore; navigation: Navigation }) {
    const computer = new Computer({ session, clock, fetch: (url, init) => httpFetch(url, init) });
    navigation.handle({
      newRunnerGroup: () => {
        if (view.get().mode !== "runners") trail.follow(() => navigation.setMode("runners"));
        computer.askNewGroup();
      },
    });
    return { services: { computer }, parts: [computer.parts], dispose: () => computer.dispose() };
  },
});
