// The rest of the features, composed explicitly onto the first ones (`composeFirst.ts`): each is
// made from its entry in `lateFeatures.ts`, in the list's order (see features/README.md); nothing
// registers itself by being imported. Their hooks join the session where it is. The search
// palette comes last, from the features that hold what it finds. The page loads this module after
// the first view; tests compose at once with `makeServices`.
import { Stops } from "../lib/stops";
import { choosePlace } from "../features/navigation/feature";
import { Search } from "../features/navigation/search";
import * as commandTable from "../features/navigation/commands";
import * as searchTexts from "../features/navigation/searchMessages";
import * as updateSheetTexts from "../features/updates/sheetMessages";
import * as settingsTexts from "../features/settings/settingsMessages";
import { addTexts } from "../i18n/catalogs";
import { searchSources } from "./searchSources";
import { makeCore, undoTexts, type CoreOptions, type CoreServices } from "./core";
import { ToastQueue } from "../lib/toasts";
import { Updater } from "../features/updates/updater";
import { composeFirst, makeFeatures, type FirstServices } from "./composeFirst";
import type { FEATURES, FeatureHooks, FeatureOptions, FeatureServices, Unmet } from "./features";
import { lateFeatures } from "./lateFeatures";

export { nativeTokenDeps } from "./core";
export type { FirstServices } from "./composeFirst";

export interface AppServices extends CoreServices<AppServices, FirstServices>, FeatureServices, Pick<FirstServices, "lateFeatures"> {
  /** The search palette, over what every feature holds. */
  search: Search;
  /** Steps the root runs when it starts, every feature's; each answers its stop. */
  rootSteps: (() => () => void)[];
  /** Those of the features composed after the first ones (the page starts the first ones' as they come). */
  lateSteps: (() => () => void)[];
}

export type ServiceOptions = CoreOptions & FeatureOptions;

// Checked when the page is built: every feature is made after what it needs, and the composed
// services give every feature's hook what it reads.
const inOrder: [Unmet<CoreServices<AppServices, FirstServices>, FEATURES>] extends [never]
  ? true
  : Unmet<CoreServices<AppServices, FirstServices>, FEATURES> = true;
const hooked: AppServices extends FeatureHooks ? true : never = true;
void [inOrder, hooked];

/** The first services with every feature composed onto them at once (tests). */
export function makeServices(options: ServiceOptions = {}): AppServices {
  // The toasts' queue and the updater at once: a test reads what they hold as soon as it changes.
  const here = { toasts: new ToastQueue(options.clock, undoTexts), updater: new Updater(undefined, options.clock), ...options };
  const core = makeCore<AppServices, FirstServices>(here);
  const first = composeFirst(core, here);
  core.features.set(first);
  const all = composeRest(core, first, here);
  core.everything.set(all);
  return all;
}

/** Makes the rest of the features on the first ones and attaches them to the session. */
export function composeRest(
  core: CoreServices<AppServices, FirstServices>,
  first: FirstServices,
  options: ServiceOptions = {},
): AppServices {
  const { clock, session, view, trail } = core;
  const life = new Stops();
  const { services, parts, rootSteps, ends } = makeFeatures(lateFeatures, first, options);
  // They hear at once what the session did before them.
  session.attach(parts);
  const composed = services as unknown as FirstServices & FeatureServices;
  const { navigation } = composed;

  addTexts(searchTexts);
  // The update sheet and About are drawn with these features (their dialogs and the settings).
  addTexts(updateSheetTexts);
  // The settings dialog and the desktop-only panels of its pages too.
  addTexts(settingsTexts);
  const search = new Search({
    session,
    clock,
    sources: searchSources({ ...composed, choosePlace: (entry) => choosePlace(navigation, trail, entry) }),
    // The shell draws it: signed in, or the app chats without a sign-in.
    drawn: () => {
      const { phase } = session.get();
      return phase === "signedIn" || (phase === "signedOut" && view.get().chatsOnly);
    },
  });
  navigation.handle({ search: () => search.show() });
  // The command table comes with these features, if no command or idle moment brought it before.
  composed.commands.arrive(commandTable);
  life.add(session.phaseChanged.on(() => search.close()));

  return {
    ...core,
    ...composed,
    search,
    rootSteps: [...first.rootSteps, ...rootSteps],
    lateSteps: rootSteps,
    dispose: () => {
      life.stopAll();
      for (const end of ends) end();
      first.dispose();
    },
  };
}
