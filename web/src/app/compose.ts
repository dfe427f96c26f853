// The features, composed explicitly onto the page's first services (`core.ts`): each is made from
// its entry in `features.ts`, in the list's order (see features/README.md); nothing registers
// itself by being imported. The search palette comes last, from the features that hold what it
// finds. The page loads this module after its first screen; tests compose at once with
// `makeServices`.
import { Stops } from "../lib/stops";
import { addTexts } from "../i18n/catalogs";
import type { LiveParts } from "../session/appSession";
import { choosePlace } from "../features/navigation/feature";
import { Search } from "../features/navigation/search";
import { searchSources } from "./searchSources";
import { makeCore, type CoreOptions, type CoreServices } from "./core";
import { FEATURES, features, type FeatureHooks, type FeatureOptions, type FeatureServices, type Unmet } from "./features";
import { featureTexts } from "./texts";
import { views } from "./views";

export { nativeTokenDeps } from "./core";

export interface AppServices extends CoreServices<AppServices>, FeatureServices {
  /** The search palette, over what every feature holds. */
  search: Search;
  /** Steps the root runs when it starts; each answers its stop. */
  rootSteps: (() => () => void)[];
}

export type ServiceOptions = CoreOptions & FeatureOptions;

// Checked when the page is built: every feature is made after what it needs, and the composed
// services give every feature's hook what it reads.
const inOrder: [Unmet<CoreServices<AppServices>, typeof FEATURES>] extends [never]
  ? true
  : Unmet<CoreServices<AppServices>, typeof FEATURES> = true;
const hooked: AppServices extends FeatureHooks ? true : never = true;
void [inOrder, hooked];

/** The first services with every feature composed onto them at once (tests). */
export function makeServices(options: ServiceOptions = {}): AppServices {
  return composeFeatures(makeCore<AppServices>(options), options);
}

/** Makes the features on the first services and attaches them to the session. */
export function composeFeatures(core: CoreServices<AppServices>, options: ServiceOptions = {}): AppServices {
  const { clock, session, view, trail } = core;
  const life = new Stops();
  for (const texts of featureTexts) addTexts(texts);

  // Features, in the list's order: each sees the services made before it.
  const made: Record<string, unknown> = { ...core, views };
  const parts: LiveParts[] = [];
  const rootSteps: (() => () => void)[] = [];
  const ends: (() => void)[] = [];
  for (const feature of features) {
    if (!feature.make) continue;
    const { services, parts: hooks = [], start, dispose } = feature.make(made as never, options as never);
    Object.assign(made, services);
    parts.push(...hooks);
    if (start) rootSteps.push(start);
    if (dispose) ends.push(dispose);
  }
  session.attach(parts);
  const composed = made as CoreServices<AppServices> & FeatureServices;
  const { navigation } = composed;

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
  life.add(session.phaseChanged.on(() => search.close()));

  const services: AppServices = {
    ...composed,
    search,
    rootSteps,
    dispose: () => {
      life.stopAll();
      for (const end of ends) end();
      core.dispose();
    },
  };
  core.features.set(services);
  return services;
}
