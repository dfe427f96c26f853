// Loads the modules of every view the app shows lazily, so that a test's first look waits for
// the view to draw and not for its module to be compiled (seconds on a busy machine).
import { FeatureLayer, Onboarding, Shell } from "../app/App";
import { views } from "../app/views";

export async function loadViews(): Promise<void> {
  const all = Object.values(views).flatMap((group) => Object.values(group));
  await Promise.all([Shell.load(), FeatureLayer.load(), Onboarding.load(), ...all.map((view) => view?.load())]);
}
