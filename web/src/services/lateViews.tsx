// Views of the features composed after the first ones (app/lateFeatures.ts): the registry names
// them at once, and a view asked for before its feature is here waits for it.
import { createElement, use } from "react";
import type { LazyView } from "../lib/lazyView";
import { composedServices, featureContext, type BaseServices, type LateFeatures } from "./services";

/** The services the first features were composed on carry the loading of the others. */
const useLateFeatures = featureContext<BaseServices & { lateFeatures: LateFeatures }>("the features made later").use;

/**
 * A view drawn with every feature's services: before they are here it waits for them (suspending,
 * as it waits for its own module, which loads meanwhile).
 */
export function afterLateFeatures<P extends object>(view: LazyView<P>): LazyView<P> {
  function Waiting(props: P) {
    const { lateFeatures } = useLateFeatures();
    let all = lateFeatures.here();
    if (!all) {
      void view.load().catch(() => {});
      all = use(lateFeatures.load());
    }
    return composedServices.provide(all, createElement(view, props));
  }
  return Object.assign(Waiting, { load: view.load });
}
