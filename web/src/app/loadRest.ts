// Loads the rest of the features (compose.ts) from a chunk of its own: the list of the modules
// that loading needs stays out of the first screen's script.
import type { AppServices, FirstServices } from "./compose";
import type { CoreServices } from "./core";

export function loadRest(core: CoreServices<AppServices, FirstServices>, first: FirstServices): Promise<AppServices> {
  return import("./compose").then((m) => m.composeRest(core, first));
}
