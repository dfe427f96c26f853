// Every tool an AI tool may call, declared once: what the AI tool reads to decide what to call
// (title, description, its arguments' JSON Schema, hints) and how the page reads the arguments
// that come with a call. The catalogue the native side serves, context/mcp_tools.json, is
// written from this module (`npm run write:mcp-tools`) and a test keeps the two equal.
import * as v from "valibot";

/** One argument's JSON Schema. Its members are written in this order. */
interface ParamSchema {
  type: "string" | "integer" | "number" | "boolean";
  enum?: readonly (string | number)[];
  minimum?: number;
  minLength?: number;
  maximum?: number;
  maxLength?: number;
  default?: string | number | boolean;
  description?: string;
}

/** An argument: its schema as the AI tool reads it, and the page's reading of what came. */
export interface Param<T> {
  schema: ParamSchema;
  read: v.GenericSchema<unknown, T>;
  /** Read only when it came: the native action tells an absent value from any other. */
  onlyWhenGiven?: true;
}

const ordered = (s: ParamSchema): ParamSchema => {
  const keys = ["type", "enum", "minimum", "minLength", "maximum", "maxLength", "default", "description"] as const;
  return Object.fromEntries(keys.filter((k) => s[k] !== undefined).map((k) => [k, s[k]])) as unknown as ParamSchema;
};

const param = <T>(schema: ParamSchema, read: v.GenericSchema<unknown, T>): Param<T> => ({ schema: ordered(schema), read });

/** Text, or undefined when none (or not text) came; the tool judges its content. */
const text = (s: Omit<ParamSchema, "type"> = {}) => param({ type: "string", ...s }, v.fallback(v.optional(v.string()), undefined));

/** One of `values`; `fallback` when none came, null when something else came. */
const choice = <V extends string>(values: readonly V[], fallback: V) =>
  param({ type: "string", enum: values, default: fallback }, v.fallback(v.nullable(v.optional(v.picklist(values), fallback)), null));

/** A whole number from `minimum` to `maximum` (a number outside is brought within); `fallback` when none came. */
const count = (minimum: number, maximum: number, fallback: number, description?: string) =>
  param(
    { type: "integer", minimum, maximum, default: fallback, description },
    v.fallback(
      v.pipe(
        v.number(),
        v.transform((n) => Math.min(maximum, Math.max(minimum, Math.floor(n)))),
      ),
      fallback,
    ),
  );

/** True only when true came. */
const flag = (fallback: boolean) => param({ type: "boolean", default: fallback }, v.fallback(v.boolean(), fallback));

/** A value the native action reads and judges itself, passed on as it came. */
const passed = (schema: ParamSchema): Param<unknown> => ({ ...param(schema, v.unknown()), onlyWhenGiven: true });

const limit = (maximum: number, fallback: number) => count(1, maximum, fallback, "How many to return at most.");

interface Hints {
  readOnlyHint: boolean;
  destructiveHint: boolean;
  idempotentHint: boolean;
  openWorldHint: boolean;
}
const hints = (readOnlyHint: boolean, destructiveHint: boolean, idempotentHint: boolean, openWorldHint: boolean): Hints => ({
  readOnlyHint,
  destructiveHint,
  idempotentHint,
  openWorldHint,
});
const READ_ONLY = hints(true, false, true, false);
const COMPUTER = hints(false, false, false, true);

type Params = Record<string, Param<unknown>>;

export interface ToolDeclaration<N extends string = string, P extends Params = Params> {
  name: N;
  title: string;
  description: string;
  params: P;
  required: readonly (keyof P & string)[];
  hints: Hints;
}

const tool = <N extends string, P extends Params>(d: ToolDeclaration<N, P>) => d;

const decisionId = text({ description: "The decision's id (envelope uuid)." });

export const TOOLS = [
  tool({
    name: "whoami",
    title: "Who and where",
    description:
      "Who these calls act as (the person signed in to Merovant Vistrel) and the organization this tool was allowed for. Every other tool acts in that organization. Also reports computer_use: whether Computer use is on, and whether this tool may use this computer.",
    params: {},
    required: [],
    hints: READ_ONLY,
  }),
  tool({
    name: "list_waiting_decisions",
    title: "Decisions waiting for me",
    description:
      "Decisions in Merovant waiting for the person (approvals, founder decisions, failures to resolve), newest first, with the choices each one offers. Read-only: answering happens only in the app. Set include_others to also see decisions addressed to someone else in the organization.",
    params: { include_others: flag(false), limit: limit(50, 20) },
    required: [],
    hints: READ_ONLY,
  }),
  tool({
    name: "get_decision",
    title: "One decision",
    description:
      "Everything about one waiting decision: what is being decided, why, the facts and links, the recommended action and what each choice does. Use the id from list_waiting_decisions. If it's no longer waiting, says so (it was answered or withdrawn).",
    params: { decision_id: decisionId },
    required: ["decision_id"],
    hints: READ_ONLY,
  }),
  tool({
    name: "list_recent_runs",
    title: "Recent workflow runs",
    description:
      'Recent workflow runs in the organization, newest first: id, workflow type, state, whether it finished and how. Filter by status, by a workflow type prefix (e.g. "virtual." for the organization\'s own workflows) or by how far back to look.',
    params: {
      status: choice(["all", "running", "success", "failed"], "all"),
      workflow_type_prefix: text({ description: "Only workflow types starting with this." }),
      since_hours: count(1, 168, 24),
      limit: limit(50, 20),
    },
    required: [],
    hints: READ_ONLY,
  }),
  tool({
    name: "get_run",
    title: "One workflow run",
    description:
      "One workflow run by id: type, current state, whether it finished and how, and its output (long values shortened, secrets left out).",
    params: { run_id: text({ description: "The run's workflow id." }) },
    required: ["run_id"],
    hints: READ_ONLY,
  }),
  tool({
    name: "list_coding_sessions",
    title: "Coding sessions",
    description:
      "The person's coding sessions in Merovant (the chats where Merovant plans and delivers code changes), most recently active first, plus the agent sessions running now.",
    params: { limit: limit(50, 20) },
    required: [],
    hints: READ_ONLY,
  }),
  tool({
    name: "list_apps",
    title: "Apps",
    description: "The organization's apps (sign-in apps and hosted sites): name, kind, address and ids.",
    params: {},
    required: [],
    hints: READ_ONLY,
  }),
  tool({
    name: "search",
    title: "Search",
    description:
      "Search what the Vistrel's search (\u2318K) finds in the organization: decisions, agent sessions, coding sessions and chats, apps and tickets. Returns matches with their kind and id; pass kind and id to open_in_app to show one.",
    params: { query: text({ minLength: 1 }), limit: limit(30, 10) },
    required: ["query"],
    hints: READ_ONLY,
  }),
  tool({
    name: "open_in_app",
    title: "Show in Merovant Vistrel",
    description:
      "Brings the Merovant Vistrel window forward on that item, so the person can see it: a decision, an agent session, a chat or coding session, an app, or a section (overview, decisions, activity, workflows, agents, coding, apps, runners, connections, organization). Only navigates; changes nothing.",
    // The kind is read as text: the link rules judge it, and forgive case and blanks.
    params: {
      kind: text({ enum: ["decision", "session", "chat", "app", "section"] }),
      id: text({ description: "The item's id (for a section: its name)." }),
    },
    required: ["kind", "id"],
    hints: hints(false, false, true, false),
  }),
  tool({
    name: "request_approval",
    title: "Ask the person to decide",
    description:
      "Puts a waiting decision in front of the person: opens it in the app and sends a desktop notification, with an optional short message saying why you're asking. It never approves or denies anything; the person answers in the app. Call get_decision later to see whether it was answered.",
    params: {
      decision_id: text(),
      message: text({ maxLength: 280, description: "One or two sentences shown with the notification." }),
    },
    required: ["decision_id"],
    hints: hints(false, false, false, false),
  }),
  tool({
    name: "computer_screenshot",
    title: "See the screen",
    description:
      "A picture of this computer's screen, or of one display. Works only when the person has turned Computer use on for this tool. Coordinates in later calls are pixels of a screen named here.",
    params: { screen: passed({ type: "integer", description: "A display id from a previous screenshot. Omit for every screen." }) },
    required: [],
    hints: COMPUTER,
  }),
  tool({
    name: "computer_click",
    title: "Click",
    description:
      "Clicks at a point on this computer. Left button and a single click unless you say otherwise. One or two clicks. Needs Computer use on for this tool.",
    params: {
      x: passed({ type: "number" }),
      y: passed({ type: "number" }),
      screen: passed({ type: "integer", description: "A display id. Omit for the screen under the pointer." }),
      button: passed({ type: "string", enum: ["left", "right"] }),
      count: passed({ type: "integer", enum: [1, 2] }),
    },
    required: ["x", "y"],
    hints: COMPUTER,
  }),
  tool({
    name: "computer_type",
    title: "Type",
    description:
      "Types text into whatever is focused on this computer. A newline is the Enter key. At most 2000 characters. Needs Computer use on for this tool.",
    params: { text: passed({ type: "string", minLength: 1, maxLength: 2000 }) },
    required: ["text"],
    hints: COMPUTER,
  }),
  tool({
    name: "computer_key",
    title: "Press a key",
    description:
      "Presses one key, with optional command, shift, option and control. The key is a letter, a digit, enter, tab, escape, space, left, right, up, down, backspace or delete. Needs Computer use on for this tool.",
    params: {
      key: passed({ type: "string" }),
      command: passed({ type: "boolean" }),
      shift: passed({ type: "boolean" }),
      option: passed({ type: "boolean" }),
      control: passed({ type: "boolean" }),
    },
    required: ["key"],
    hints: COMPUTER,
  }),
  tool({
    name: "computer_scroll",
    title: "Scroll",
    description:
      "Scrolls at a point on this computer. Positive dy moves the content down. Each delta is limited to -20..20. Needs Computer use on for this tool.",
    params: {
      x: passed({ type: "number" }),
      y: passed({ type: "number" }),
      screen: passed({ type: "integer" }),
      dx: passed({ type: "integer" }),
      dy: passed({ type: "integer" }),
    },
    required: ["x", "y", "dx", "dy"],
    hints: COMPUTER,
  }),
] as const;

type Declared = (typeof TOOLS)[number];
export type ToolName = Declared["name"];
type DeclarationOf<N extends ToolName> = Extract<Declared, { name: N }>;

/** The arguments of tool N as the page reads them. */
export type ArgsOf<N extends ToolName> = {
  [K in keyof DeclarationOf<N>["params"]]: DeclarationOf<N>["params"][K] extends Param<infer T> ? T : never;
};

export const COMPUTER_TOOLS = ["computer_screenshot", "computer_click", "computer_type", "computer_key", "computer_scroll"] as const;
export type ComputerToolName = (typeof COMPUTER_TOOLS)[number];
export type PlatformToolName = Exclude<ToolName, ComputerToolName>;

export function declarationOf(name: string): Declared | undefined {
  return TOOLS.find((t) => t.name === name);
}

/**
 * The arguments of a call to `tool`, read once: each declared argument by its own reading, and
 * nothing else (a call's arguments are not an object: as if none came).
 */
export function readArgs<N extends ToolName>(name: N, raw: unknown): ArgsOf<N> {
  const declaration = declarationOf(name) as DeclarationOf<N>;
  const given = typeof raw === "object" && raw !== null && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const out: Record<string, unknown> = {};
  for (const [key, p] of Object.entries(declaration.params as Params)) {
    const came = Object.hasOwn(given, key);
    if (came || !p.onlyWhenGiven) out[key] = v.parse(p.read, came ? given[key] : undefined);
  }
  return out as ArgsOf<N>;
}

/** The catalogue as the native side serves it in answer to tools/list. */
export function catalogueJson() {
  return TOOLS.map((t) => ({
    name: t.name,
    title: t.title,
    description: t.description,
    inputSchema: {
      type: "object",
      properties: Object.fromEntries(Object.entries(t.params as Params).map(([k, p]) => [k, p.schema])),
      required: t.required,
      additionalProperties: false,
    },
    annotations: t.hints,
  }));
}

/** The catalogue's file: indented JSON, members in the order served. */
export const catalogueText = () => `${JSON.stringify(catalogueJson(), null, 2)}\n`;
