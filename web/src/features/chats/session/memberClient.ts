// The member's own workflow client (what the chat's interactive parts run as the member) and
// the loader of the chat's commands.
import { sleep, type Clock } from "../../../lib/clock";
import { decodeOr, firstText, listOf, optText, record, v } from "../../../lib/decode";
import { authorizedRequest, type Fetch } from "../../../session/platform";
import type { ChatTokenSource } from "./tokens";

export interface MemberWorkflowAnswer {
  workflowId: string | null;
  stateName: string | null;
  isTerminal: boolean;
  terminalStatus: string | null;
  stateData: Record<string, unknown>;
}

const answerSchema = v.object({
  workflow_id: optText,
  state_name: optText,
  is_terminal: v.fallback(v.boolean(), false),
  terminal_status: optText,
  state_data: record,
});

export class MemberWorkflows {
  constructor(
    private readonly fetch: Fetch,
    private readonly tokens: ChatTokenSource,
    private readonly workflowApi: () => string,
  ) {}

  start(workflowType: string, initialData: unknown): Promise<MemberWorkflowAnswer> {
    return this.request("POST", "/api/workflows/start", { workflow_type: workflowType, initial_data: initialData, triggered_by: "api" });
  }

  state(workflowId: string): Promise<MemberWorkflowAnswer> {
    return this.request("GET", `/api/workflows/${encodeURIComponent(workflowId)}`);
  }

  private async request(method: string, path: string, body?: unknown): Promise<MemberWorkflowAnswer> {
    const headers: Record<string, string> = { Accept: "application/json" };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    const response = await authorizedRequest(
      this.fetch,
      (force) => this.tokens.token(force),
      `${this.workflowApi()}${path}`,
      { method, ...(body !== undefined && { body: JSON.stringify(body) }) },
      headers,
    );
    let answer: Record<string, unknown> = {};
    try {
      answer = decodeOr(record, await response.json(), {});
    } catch {
      answer = {};
    }
    if (!response.ok) throw new Error(firstText(answer, "code", "message", "error") || `workflow_http_${response.status}`);
    const a = decodeOr(answerSchema, answer, {
      workflow_id: null,
      state_name: null,
      is_terminal: false,
      terminal_status: null,
      state_data: {},
    });
    return {
      workflowId: a.workflow_id,
      stateName: a.state_name,
      isTerminal: a.is_terminal,
      terminalStatus: a.terminal_status,
      stateData: a.state_data,
    };
  }
}

/** A command the chat offers its members ("/name"), as the commands workflow lists them. */
export interface ChatCommand {
  name: string;
  description: string;
}

const commandSchema = v.pipe(
  v.object({ name: v.pipe(v.string(), v.regex(/^\/?[\w.-]{1,64}$/)), description: v.optional(v.fallback(v.string(), ""), "") }),
  v.transform((c): ChatCommand => ({ name: c.name.replace(/^\//, ""), description: c.description })),
);

/** The commands of a finished commands workflow; anything unreadable is left out. */
export function readCommands(stateData: Record<string, unknown>): ChatCommand[] {
  return decodeOr(listOf(commandSchema), stateData.commands, []);
}

export const COMMANDS_POLL_MS = 400;
export const COMMANDS_LIMIT_MS = 20_000;

/** The browser's language (not this window's chosen one): what the chat's own commands speak. */
const browserLanguage = () => (typeof navigator !== "undefined" && navigator.language) || "en";

/** Runs the chat's commands workflow as the member (in the browser's language unless told); answers its final state data. */
export async function loadCommands(
  workflows: MemberWorkflows,
  workflowType: string,
  input: { publicKey: string; locale?: string },
  clock: Clock,
  signal?: AbortSignal,
): Promise<Record<string, unknown>> {
  const deadline = clock.now() + COMMANDS_LIMIT_MS;
  let answer = await workflows.start(workflowType, { actor_public_key: input.publicKey, locale: input.locale ?? browserLanguage() });
  while (!answer.isTerminal) {
    if (clock.now() >= deadline || !answer.workflowId) throw new Error("commands_timeout");
    await sleep(clock, COMMANDS_POLL_MS, signal);
    answer = await workflows.state(answer.workflowId);
  }
  if (answer.terminalStatus !== "success") {
    const reason = typeof answer.stateData.failure_reason === "string" ? answer.stateData.failure_reason : "unknown";
    throw new Error(`commands_failed: ${reason}`);
  }
  return answer.stateData;
}
