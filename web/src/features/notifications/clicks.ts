// Where a clicked notification leads (notifications.ts loads this with the first click).
import type { AppSession } from "../../session/appSession";
import type { Navigation } from "../navigation/navigation";

/** Opens what a clicked notification names; an id without a known prefix opens the decisions. */
export function routeClick(navigation: Navigation, session: AppSession, id: string): void {
  const h = navigation.handlers;
  const [prefix, ...fields] = id.split(":");
  const rest = fields.join(":");
  // Stryker disable next-line StringLiteral: an id without a colon matches no case, whatever it is switched on
  switch (id.includes(":") ? prefix : "") {
    case "plim":
      if (fields[0]) h.openPlimChat(fields[0], fields[1] || undefined);
      return;
    case "acp":
      navigation.open("agents", null);
      h.selectAgent(`local:${rest}`);
      return;
    case "coding":
      if (fields[0]) h.openCodingConversation(fields[0]);
      return;
    case "chat-shared":
      h.openConversation(rest);
      return;
    case "aitools":
      return;
    case "attention":
      h.openAttentionItem(rest);
      return;
    case "workflow":
      h.openWorkflowEntry(rest);
      return;
  }
  const decision = session.get().board.decisions.find((d) => d.envelopeUuid === id);
  navigation.open("decisions", decision ? { kind: "decision", id } : null);
}
