// The board's views in the view registry: loaded when first shown. The views past the overview
// bring their texts with them.
import type { ComponentType } from "react";
import { addTexts, type Texts } from "../../i18n/catalogs";
import { lazyView } from "../../lib/lazyView";
import type { ViewRegistry } from "../../services/views";

/** A view whose module brings the texts it draws (those past the overview's, and the failures'). */
function withTexts<P extends object>(load: () => Promise<{ default: ComponentType<P>; detailTexts: Texts; failureTexts?: Texts }>) {
  return lazyView(async () => {
    const view = await load();
    addTexts(view.detailTexts);
    if (view.failureTexts) addTexts(view.failureTexts);
    return view;
  });
}

export const boardViews: ViewRegistry = {
  sections: {
    overview: lazyView(() => import("./Overview")),
    decisions: withTexts(() => import("./Decisions")),
    activity: withTexts(() => import("./Activity")),
  },
  targets: {
    decision: withTexts(() => import("./DecisionDetail")),
    session: withTexts(() => import("./SessionDetail")),
  },
};
