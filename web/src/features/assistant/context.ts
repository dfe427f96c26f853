// What the assistant's views use.
// The composition root provides them (app/services.tsx).
import { featureContext, type BaseServices } from "../../services/services";
import type { Assistant } from "./assistant";

export const assistantServices = featureContext<BaseServices & { assistant: Assistant }>("the assistant");
export const useAssistant = assistantServices.use;
