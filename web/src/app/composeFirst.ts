// The first features, composed explicitly onto the page's first services (`core.ts`): those the
// shell and the first view need (`FIRST_FEATURES`, see features/README.md), each made from its
// entry in the list's order, with the texts the shell and the features share. The page loads this
// module when a signed-in start or the shell needs it; the rest of the features join later
// (`compose.ts`).
import { addTexts } from "../i18n/catalogs";
import { isDesktopApp } from "../native";
import { endAgentsLeftRunning } from "../features/coding/leftRunning";
import { t, textsReady, type MessageKey } from "../i18n/i18n";
import { trailLabel, type Trail } from "../lib/trail";
import type { ViewSnapshot } from "../session/snapshot";
import type { SettingsPage } from "../services/views";
import * as shared from "../i18n/shared";
import type { LiveParts } from "../session/appSession";
import type { BaseServices, LateFeatures } from "../services/services";
import type { Feature } from "../services/feature";
import { homeOf, type ViewStore } from "../features/navigation/view";
import type { Navigation, NavigationHandlers } from "../features/navigation/navigation";
import type { CoreServices } from "./core";
import { firstFeatures, type FirstFeatureServices } from "./features";
import { loadShown, views } from "./views";

/** The services the first features add, on the first services: what the shell reads. */
export interface FirstServices extends BaseServices, FirstFeatureServices {
  view: ViewStore;
  /** The features composed after these: their views wait for them (services/lateViews.tsx). */
  lateFeatures: LateFeatures;
  /** Steps the root runs when it starts; each answers its stop. */
  rootSteps: (() => () => void)[];
  /** Ends what the features started for the life of the page. */
  dispose(): void;
}

/** What making a part of the list gave: the services and what the root runs of it. */
export interface MadePart {
  services: Record<string, unknown>;
  parts: LiveParts[];
  rootSteps: (() => () => void)[];
  ends: (() => void)[];
}

/**
 * Makes features in the list's order onto the services made before them and adds their texts;
 * the caller attaches their hooks to the session (at once, so that none is missed).
 */
export function makeFeatures(list: readonly Feature[], before: object, options: object): MadePart {
  const made: Record<string, unknown> = { ...before };
  const out: MadePart = { services: made, parts: [], rootSteps: [], ends: [] };
  for (const feature of list) {
    if (feature.texts) addTexts(feature.texts);
    if (!feature.make) continue;
    const { services, parts = [], start, dispose } = feature.make(made as never, options as never);
    Object.assign(made, services);
    out.parts.push(...parts);
    if (start) out.rootSteps.push(start);
    if (dispose) out.ends.push(dispose);
  }
  return out;
}

/** Makes the first features on the first services and attaches them to the session. */
export function composeFirst(core: CoreServices<BaseServices, FirstServices>, options: object = {}): FirstServices {
  // Agents an earlier page left running end before the rest of the features, the coding feature
  // among them, can start one of this page's.
  if (isDesktopApp()) void endAgentsLeftRunning();
  addTexts(shared);
  bindTrail(core.trail, core.view);
  // The settings dialog comes with the rest of the features: asked for first, it waits for them.
  const openSettings = (page?: SettingsPage) => {
    core.openSettings(page);
    void core.loadEverything().catch((error: unknown) => console.error("features did not load:", error));
  };
  const arrival = new Promise<BaseServices>((arrived) => {
    const stop = core.everything.subscribe(() => {
      const all = core.everything.get();
      if (!all) return;
      arrived(all);
      stop();
    });
  });
  const lateFeatures: LateFeatures = { here: () => core.everything.get(), load: () => core.loadEverything(), arrival };
  const { services, parts, rootSteps, ends } = makeFeatures(firstFeatures, { ...core, views, openSettings, lateFeatures }, options);
  core.session.attach(parts);
  const first = services as unknown as FirstServices;
  waitForLateHandlers(first.navigation, () => core.loadEverything());
  return {
    ...first,
    rootSteps,
    dispose: () => {
      for (const end of ends) end();
      core.dispose();
    },
  };
}

/**
 * The first features, once what the shell's first draw needs is here too: their texts in the
 * chosen language and the modules of the view the window opens in, which load while they are made.
 */
export async function loadFirst(core: CoreServices<BaseServices, FirstServices>): Promise<FirstServices> {
  const shown = loadShown(core.view.get());
  const first = composeFirst(core);
  await Promise.all([textsReady(), shown]);
  return first;
}

/**
 * The navigation's handlers that the features composed later put in place (the search palette's
 * among them, which the rest's composition makes).
 */
const LATE_HANDLERS = [
  "newChat",
  "openCodingConversation",
  "openPlimChat",
  "openAttentionItem",
  "selectAgent",
  "newRunnerGroup",
  "newCodingSession",
  "search",
] as const satisfies readonly (keyof NavigationHandlers)[];

/**
 * A link, the tray, a menu command or a notification may ask for one of the later features'
 * handlers before they are here: the ask loads them and is handed to their handler once they
 * joined, with what it carried (an item, a chat, a channel). If they fail to load, the
 * navigation's own handler takes the window as near as it can.
 */
function waitForLateHandlers(navigation: Navigation, loadRest: () => Promise<unknown>): void {
  const waiting: Partial<Record<keyof NavigationHandlers, (...args: never[]) => void>> = {};
  for (const name of LATE_HANDLERS) {
    const own = navigation.handlers[name] as (...args: unknown[]) => void;
    const wait = (...args: unknown[]) =>
      void loadRest().then(
        () => {
          const now = navigation.handlers[name] as (...args: unknown[]) => void;
          // Stryker disable next-line ConditionalExpression: the rest's composition puts every one of them in place (compose.test.ts)
          (now === wait ? own : now)(...args);
        },
        (error: unknown) => {
          console.error("features did not load:", error);
          own(...args);
        },
      );
    waiting[name] = wait;
  }
  navigation.handle(waiting as Partial<NavigationHandlers>);
}

/** The trail records and restores where the window is, by the navigation's record. */
function bindTrail(trail: Trail<ViewSnapshot>, view: ViewStore): void {
  trail.bindTrail(
    () => {
      const s = view.get();
      const home = homeOf(s);
      const title = s.mode === "vistrel" ? t(`section.${s.section}` as MessageKey) : t(`mode.${s.mode}` as MessageKey);
      return {
        home,
        focus: JSON.stringify(s.target ?? s.conversationId ?? null),
        label: trailLabel(title),
        mode: s.mode,
        section: s.section,
        target: s.target,
        conversationId: s.conversationId,
      };
    },
    (v) => view.patch({ mode: v.mode, section: v.section, target: v.target, conversationId: v.conversationId }),
  );
}
