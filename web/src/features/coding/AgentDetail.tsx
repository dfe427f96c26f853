// The pane beside the agents view's list: the coding tools page or one local session.
import type { OpenTarget } from "../../session/places";
import CodingTools from "./CodingTools";
import SessionView, { SessionClosed } from "./SessionView";
import { MACHINE } from "./coding";

export default function AgentDetail({ target }: { target: OpenTarget }) {
  if (target.id === MACHINE) return <CodingTools />;
  if (target.id.startsWith("local:")) return <SessionView handle={target.id.slice("local:".length)} />;
  return <SessionClosed />;
}
