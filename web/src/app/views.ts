// The view registry: every feature's views, from each feature's entry (app/features.ts; shape in
// services/views.ts). What has no entry shows the placeholder.
import { mergeViews } from "../services/views";
import { features } from "./features";

export const views = mergeViews(...features.map((feature) => feature.views ?? {}));
