// Views of the features composed after the first ones (app/lateFeatures.ts): the registry names
// them at once, and a view asked for before its feature is here waits for it.
import { createElement, use } from "react";
import type { LazyView } from "../lib/lazyView";
import { composedServices, featureContext, type BaseServices, type LateFeatures } from "./services";

/** The services the first features were composed on carry the loading of the others. */
const useLateFeatures = featureContext<BaseServices & { lateFeatures: LateFeatures }>("the features made later").use;

/**
 * A view drawn with every feature's services: before they are here it waits for them (suspending,
 * as it waits for its own module, which loads meanwhile). A view that `asks` loads them; a panel
 * in another view only waits, so that the first view draws without them.
 */
export function afterLateFeatures<P extends object>(view: LazyView<P>, asks = true): LazyView<P> {
  function Waiting(props: P) {
    const { lateFeatures } = useLateFeatures();
    let all = lateFeatures.here();
    if (!all) {
      if (asks) void view.load().catch(() => {});
      all = use(asks ? lateFeatures.load() : lateFeatures.arrival);
    }
    return composedServices.provide(all, createElement(view, props));
  }
  return Object.assign(Waiting, { load: view.load });
}
