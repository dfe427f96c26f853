// A feature's one entry: everything the composition root needs of it, in one object that the
// feature exports from its `feature.ts` and the root lists once (app/features.ts). The root joins
// the texts and the views, checks that the services it provides give every hook what it reads,
// and makes the features in the list's order, each from the services made before it.
import type { Texts } from "../i18n/catalogs";
import type { LiveParts } from "../session/appSession";
import type { BaseServices, ServiceContext } from "./services";
import type { ViewRegistry } from "./views";

/** What making a feature gives the composition. */
export interface Made<Services extends object> {
  /** What the feature adds to the page's services, for its views and the features made after it. */
  services: Services;
  /** Its hooks on the session's life; the session runs them in the list's order. */
  parts?: LiveParts[];
  /** A step the root runs when it starts; it answers its stop. */
  start?: () => () => void;
  /** Ends what the feature started for the life of the page (tests make many). */
  dispose?: () => void;
}

export interface Feature {
  /** Names the feature (its folder). */
  name: string;
  /** Its texts in the three languages (its `messages.ts`), added when the features load. */
  texts?: Texts;
  /** Its entries in the view registry (its `views.ts`). */
  views?: ViewRegistry;
  /** Where its views read their services (its `context.ts`). */
  context?: ServiceContext<BaseServices>;
  /**
   * Makes the feature from the services made before it (it names what it reads, and the root
   * checks that the list's order gives it that) and the page's options (stand-ins in tests).
   */
  make?(deps: never, options: never): Made<object>;
}

/** A feature's entry, with its own types kept for the composition's checks. */
export const defineFeature = <const F extends Feature>(feature: F): F => feature;
