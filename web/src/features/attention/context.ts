// What the attention feed's views use.
// The composition root provides them (app/services.tsx).
import { featureContext, type BaseServices } from "../../services/services";
import type { Attention } from "./feed";

export const attentionServices = featureContext<BaseServices & { attention: Attention }>("the attention feed");
export const useAttention = attentionServices.use;
