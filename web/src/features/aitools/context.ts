// What the AI tools' pages use.
// The composition root provides them (app/services.tsx).
import { featureContext, type BaseServices } from "../../services/services";
import type { AiTools } from "./aitools";
import type { Navigation } from "../navigation/navigation";

export const aitoolsServices = featureContext<BaseServices & { aitools: AiTools; navigation: Navigation }>("the AI tools");
export const useAiTools = aitoolsServices.use;
