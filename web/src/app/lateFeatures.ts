// The features made after the first view (see features.ts): their code, texts and services load
// with this module, after the first view is drawn or when one of their views opens first.
import type { Feature } from "../services/feature";
import { aitoolsFeature } from "../features/aitools/feature";
import { chatsFeature } from "../features/chats/feature";
import { assistantFeature } from "../features/assistant/feature";
import { attentionFeature } from "../features/attention/feature";
import { computerFeature } from "../features/computer/feature";
import { codingFeature } from "../features/coding/feature";

export const LATE_FEATURES = [aitoolsFeature, chatsFeature, assistantFeature, attentionFeature, computerFeature, codingFeature] as const;

/** The list as the composition walks it. */
export const lateFeatures: readonly Feature[] = LATE_FEATURES;
