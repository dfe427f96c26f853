// Every feature's texts, from each feature's entry, added to the page's catalogs when the
// features load, with the texts the shell and the features share.
import type { Texts } from "../i18n/catalogs";
import * as shared from "../i18n/shared";
import { features } from "./features";

export const featureTexts: readonly Texts[] = [shared, ...features.flatMap((feature) => (feature.texts ? [feature.texts] : []))];
