// Every feature of the page, listed once, in two parts. Each feature's folder exports its entry
// from `feature.ts` (services/feature.ts): its texts, its views, its hook and how it is made. The
// features are made in this order, each from the services made before it, and their hooks on the
// session run in it. The first ones are made before the shell is drawn (the shell and the
// overview need them); the rest (`lateFeatures.ts`) load after the first view, or when one of
// their views opens first. A new feature is its import and its place in one of the lists.
import type { Feature } from "../services/feature";
import type { ServiceContext } from "../services/services";
import { navigationFeature } from "../features/navigation/feature";
import { notificationsFeature } from "../features/notifications/feature";
import { updatesFeature } from "../features/updates/feature";
import { boardFeature } from "../features/board/feature";
import type { LATE_FEATURES } from "./lateFeatures";

/** The features the shell and the first view need. */
export const FIRST_FEATURES = [navigationFeature, notificationsFeature, updatesFeature, boardFeature] as const;

/** Every feature, in the order they are made. */
export type FEATURES = readonly [...typeof FIRST_FEATURES, ...typeof LATE_FEATURES];

/** The first part as the composition walks it. */
export const firstFeatures: readonly Feature[] = FIRST_FEATURES;

type Entry = FEATURES[number];
type FirstEntry = (typeof FIRST_FEATURES)[number];
type Joined<U> = (U extends unknown ? (part: U) => void : never) extends (all: infer I) => void ? I : never;
type MadeBy<F> = F extends { make(...args: never[]): { services: infer S } } ? S : object;
type NeedsOf<F> = F extends { make(deps: infer D, ...rest: never[]): unknown } ? D : object;
type OptionsOf<F> = F extends { make(deps: never, options: infer O): unknown } ? (unknown extends O ? object : O) : object;
type HookOf<F> = F extends { context: ServiceContext<infer T> } ? T : object;

/** What the features add to the page's services, each under its own names. */
export type FeatureServices = Joined<MadeBy<Entry>>;
/** What the first features add. */
export type FirstFeatureServices = Joined<MadeBy<FirstEntry>>;
/** What the features take from the page's options (stand-ins in tests). */
export type FeatureOptions = Joined<OptionsOf<Entry>>;
/** What the features' hooks read of the composed services, all together. */
export type FeatureHooks = Joined<HookOf<Entry>>;

/**
 * The first feature in the list whose needs the services made before it do not meet, with the
 * names it lacks; never when the order holds.
 */
export type Unmet<Made, List> = List extends readonly [infer F, ...infer Rest]
  ? Made extends NeedsOf<F>
    ? Unmet<Made & MadeBy<F>, Rest>
    : { feature: F extends { name: infer N } ? N : never; lacks: Exclude<keyof NeedsOf<F>, keyof Made> }
  : never;
