// An AI-tools feature on a signed-in test session, with the fake native side recording what the
// page answers and a fake platform that answers per organization (X-Merovant-Organization).
import { expect } from "vitest";
import type { ArgsOf, ComputerUseRequest } from "../../../native/contract";
import { Trail } from "../../../lib/trail";
import type { ViewSnapshot } from "../../../session/snapshot";
import type { FakeBridge } from "../../../test/fakeBridge";
import type { FakePlatform, SeenRequest } from "../../../test/fakePlatform";
import { installFakeBridge } from "../../../test/setup";
import { testSession, type TestSession } from "../../../test/session";
import { Navigation } from "../../navigation/navigation";
import type { DesktopNotification } from "../../notifications/texts";
import { AiTools } from "../aitools";
import { orgId } from "../../../session/orgId";

export const HOME = { uuid: "aaaaaaaa-0000-0000-0000-000000000001", name: "Analytical Engines" };
export const OTHER = {
  uuid: "bbbbbbbb-0000-0000-0000-000000000002",
  id: orgId("bbbbbbbb-0000-0000-0000-000000000002"),
  name: "Babbage & Co",
};
export const PROGRAM = "/home/ada/.local/share/tool/versions/2.1.3/bin/tool";

export const done = (state_data: Record<string, unknown>) => ({ is_terminal: true, state_data });
export const scopeOf = (req: SeenRequest) => String(req.headers["x-merovant-organization"] ?? HOME.uuid).toLowerCase();
const nameOf = (org: string) => (org === OTHER.uuid ? OTHER : HOME);

/** A decision as the platform writes it, in the organization `org`. */
export const decision = (id: string, org = HOME.uuid, more: Record<string, unknown> = {}) => ({
  envelope_uuid: id,
  actor_name: `Agent of ${nameOf(org).name}`,
  headline: `Approve ${id}`,
  kind: "approval",
  severity: "normal",
  allowed_decisions: [{ decision: "approve", label: "Approve", description: "Ships it" }, "deny"],
  can_decide: true,
  created_at: "2026-01-02T03:04:05Z",
  detail: "Why",
  facts: [{ label: "Cost", value: "3" }],
  links: ["https://x.example/a", "ftp://no"],
  ...more,
});

/** Scripts the platform: two organizations; each answers with its own decisions. */
export function scriptPlatform(platform: FakePlatform, decisionsOf: Record<string, unknown[]> = {}) {
  platform.reset();
  platform.route("GET /core/api/auth/me", (req) => {
    if (!req.headers.authorization?.startsWith("Bearer ")) return { status: 401, json: {} };
    return { json: { ...platform.identity, organization: nameOf(scopeOf(req)) } };
  });
  platform.workflow("identity.membership.query-by-user", () =>
    done({
      memberships: [HOME, OTHER].map((o) => ({ organization_uuid: o.uuid, organization_name: o.name })),
    }),
  );
  platform.workflow("identity.user.whoami", (_d, req) => done({ organization_uuid: scopeOf(req) }));
  platform.workflow("staff.get-active-pipelines", (_d, req) => done({ pipelines: [], decisions: decisionsOf[scopeOf(req)] ?? [] }));
  for (const w of ["data.agents.list-sessions", "data.runner.list-groups", "data.runner.list-executions"])
    platform.workflow(w, () => done({}));
}

export interface Harness extends TestSession {
  bridge: FakeBridge;
  aitools: AiTools;
  notified: DesktopNotification[];
  gates: ArgsOf<"computer_use_set_gate">[];
  performed: ComputerUseRequest[];
  results: ArgsOf<"mcp_result">[];
  stop: () => void;
  /** Hands a call to the page; answers its id. */
  emit(tool: string, args?: Record<string, unknown>, from?: { name?: string; program?: string | null }): number;
  /** Waits for the page's answer to a call. */
  answer(id: number): Promise<ArgsOf<"mcp_result">>;
  /** A call, answered: the text parsed when it is no error. */
  call(tool: string, args?: Record<string, unknown>, from?: { name?: string; program?: string | null }): Promise<ArgsOf<"mcp_result">>;
  /** The request the dialog shows, once there is one. */
  asked(): Promise<{ id: number; key: string }>;
}

export async function until(test: () => boolean, what = "the condition"): Promise<void> {
  for (let i = 0; i < 500 && !test(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(test(), what).toBe(true);
}

let nextCall = 1;

export async function harness(options: { start?: boolean; permissions?: Record<string, unknown> } = {}): Promise<Harness> {
  const bridge = installFakeBridge();
  const results: ArgsOf<"mcp_result">[] = [];
  const gates: ArgsOf<"computer_use_set_gate">[] = [];
  const performed: ComputerUseRequest[] = [];
  const notified: DesktopNotification[] = [];
  bridge.command("mcp_ready", () => null);
  bridge.command("mcp_result", (a) => {
    results.push(a);
    return null;
  });
  bridge.command("computer_use_set_gate", (a) => {
    gates.push(a);
    return null;
  });
  bridge.command(
    "computer_use_permissions",
    () => (options.permissions ?? { platform: "other", screenRecording: "unavailable", accessibility: "unavailable" }) as never,
  );
  bridge.command("computer_use_perform", ({ payload }) => {
    performed.push(payload);
    return { text: "Computer use on this computer is not available yet.", isError: true };
  });
  bridge.command("show_window", () => null);
  bridge.command("deeplink_take", () => []);
  const t = testSession();
  const navigation = new Navigation(t.session, t.view, new Trail<ViewSnapshot>());
  const aitools = new AiTools({
    session: t.session,
    navigation,
    toasts: t.toasts,
    clock: t.clock,
    notify: async (n) => void notified.push(n),
  });
  if (options.start !== false) await t.session.start();
  const stop = aitools.setupDesktopBridge(() => () => {});
  await until(() => bridge.listenerCount("mcp://call") === 1, "the page listens");
  const emit: Harness["emit"] = (tool, args = {}, from = {}) => {
    const id = nextCall++;
    bridge.emit("mcp://call", {
      id,
      client: { name: from.name ?? "claude-code", version: "1.0" },
      program: from.program === undefined ? PROGRAM : from.program,
      tool,
      arguments: args as never,
    });
    return id;
  };
  const answer = async (id: number) => {
    await until(() => results.some((r) => r.id === id), `the answer to call ${id}`);
    return results.find((r) => r.id === id)!;
  };
  return {
    ...t,
    bridge,
    aitools,
    notified,
    gates,
    performed,
    results,
    stop,
    emit,
    answer,
    call: (tool, args, from) => answer(emit(tool, args, from)),
    asked: async () => {
      await until(() => aitools.asks.get().queue.length > 0, "an ask");
      return aitools.asks.get().queue[0];
    },
  };
}

/** Grants `claude-code` from PROGRAM by answering its first ask with Allow. */
export async function allowFirst(h: Harness, tool = "whoami", args: Record<string, unknown> = {}) {
  const id = h.emit(tool, args);
  h.aitools.asks.answer((await h.asked()).id, "allowed");
  return h.answer(id);
}
