// Agents an earlier page left running. The native side keeps an agent until it is stopped, so
// after a reload it may still run agents that no page knows any more. The page ends them when its
// first features are made, before the rest (the coding feature among them) can start one of its
// own; the coding feature, which joins later, keeps whatever runs by then.
import { errorText, invoke } from "../../native";

/** What ending them needs of the native side; tests give their own. */
export interface RunningAgents {
  /** The handles of the agents the native side runs. */
  running(): Promise<string[]>;
  stop(handle: string): Promise<unknown>;
}

const nativeAgents: RunningAgents = {
  running: () => invoke("acp_list"),
  stop: (handle) => invoke("acp_stop", { handle }),
};

/** Ends every agent that runs now; in the app, when the first features are made. */
export async function endAgentsLeftRunning(native: RunningAgents = nativeAgents): Promise<void> {
  let handles: string[];
  try {
    handles = await native.running();
  } catch (error) {
    console.warn("acp: couldn't list the running agents:", errorText(error));
    return;
  }
  await Promise.all(handles.map((handle) => native.stop(handle).catch(() => {})));
}
