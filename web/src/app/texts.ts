// Every feature's texts, from each feature's entry, added to the page's catalogs when the
// features load.
import type { Texts } from "../i18n/catalogs";
import { features } from "./features";

export const featureTexts: readonly Texts[] = features.flatMap((feature) => (feature.texts ? [feature.texts] : []));
