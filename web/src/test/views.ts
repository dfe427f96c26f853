// Loads the modules of every view the app shows lazily, so that a test's first look waits for
// the view to draw and not for its module to be compiled (seconds on a busy machine); and the
// keyboard's handling, so that a root started after answers a key at once, as a page does once
// it is idle; the overview's failures, drawn at once when the board fails; and the notifications'
// click routing, so that a click routes at once.
import { FeatureLayer, Onboarding, Shell } from "../app/App";
import { views } from "../app/views";
import { loadKeyboard } from "../features/navigation/root";
import { loadClickRouting } from "../features/notifications/notifications";
import { BlockFailure, BoardProblems } from "../features/board/Overview";

export { loadClickRouting };

export async function loadViews(): Promise<void> {
  const all = Object.values(views).flatMap((group) => Object.values(group));
  await Promise.all([
    loadKeyboard(),
    loadClickRouting(),
    BlockFailure.load(),
    BoardProblems.load(),
    Shell.load(),
    FeatureLayer.load(),
    Onboarding.load(),
    ...all.map((view) => view?.load()),
  ]);
}
