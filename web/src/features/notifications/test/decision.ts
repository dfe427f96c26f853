// A founder decision as the board decodes it, for the notification tests.
import type { Decision } from "../../../session/board";

export const decision = (id: string, over: Partial<Decision> = {}): Decision => ({
  envelopeUuid: id,
  actorName: `Actor ${id}`,
  headline: `Headline ${id}`,
  kind: "approval",
  severity: "",
  allowedDecisions: [],
  canDecide: true,
  createdAt: null,
  detail: "",
  recommendedAction: null,
  facts: [],
  links: [],
  sessionUuid: null,
  pipelineUuid: null,
  ...over,
});
