// A fake Merovant platform on 127.0.0.1 for tests: sign-in service, core API, workflow API and
// stream, with a registry of scripted workflow handlers and a record of every request.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { WebSocketServer, type WebSocket } from "ws";

export interface SeenRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: IncomingMessage["headers"];
  body: string;
}
export interface Reply {
  status?: number;
  json?: unknown;
  text?: string;
  headers?: Record<string, string>;
}
export type Route = (req: SeenRequest) => Reply | Promise<Reply>;

/** One step of a scripted workflow: the answer of the start and of each following poll. */
export interface WorkflowStep {
  is_terminal?: boolean;
  terminal_status?: string;
  state_data?: Record<string, unknown>;
  workflow_id?: string | null;
}
type WorkflowOutcome = WorkflowStep[] | WorkflowStep | (Reply & { reply: true });
export type WorkflowHandler = (initialData: any, req: SeenRequest) => WorkflowOutcome | Promise<WorkflowOutcome>;

export function fakeJwt(claims: Record<string, unknown>): string {
  const b64 = (v: unknown) => Buffer.from(JSON.stringify(v)).toString("base64url");
  return `${b64({ alg: "none" })}.${b64(claims)}.sig`;
}

export class FakePlatform {
  readonly requests: SeenRequest[] = [];
  readonly routes = new Map<string, Route>();
  readonly workflows = new Map<string, WorkflowHandler>();
  readonly streamClients: { socket: WebSocket; protocols: string[]; path: string }[] = [];
  onStreamConnect: (socket: WebSocket, protocols: string[], path: string, query: URLSearchParams) => void = () => {};
  /** Every workflow run started: its type, its run id and its initial data. */
  readonly started: { type: string; id: string; data: any }[] = [];
  private runs = new Map<string, WorkflowStep[]>();
  private seq = 0;
  private server: Server;
  private wss: WebSocketServer;
  origin = "";

  constructor() {
    this.server = createServer((req, res) => void this.handle(req, res));
    this.wss = new WebSocketServer({ noServer: true, handleProtocols: (protocols) => [...protocols][0] ?? false });
    this.server.on("upgrade", (req, socket, head) => {
      this.wss.handleUpgrade(req, socket, head, (ws) => {
        const protocols = String(req.headers["sec-websocket-protocol"] ?? "")
          .split(",")
          .map((p) => p.trim())
          .filter(Boolean);
        const url = new URL(req.url ?? "/", "http://x");
        this.streamClients.push({ socket: ws, protocols, path: url.pathname });
        this.onStreamConnect(ws, protocols, url.pathname, url.searchParams);
      });
    });
    this.defaults();
  }

  async start(port = 0): Promise<this> {
    await new Promise<void>((resolve) => this.server.listen(port, "127.0.0.1", resolve));
    this.origin = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
    return this;
  }

  async stop(): Promise<void> {
    for (const c of this.wss.clients) c.terminate();
    this.server.closeAllConnections();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }

  /** Forgets every scripted route and workflow, and the requests seen. */
  reset(): this {
    this.routes.clear();
    this.workflows.clear();
    this.requests.length = 0;
    this.started.length = 0;
    this.defaults();
    return this;
  }

  /** Scripts `METHOD /path` (exact path, without query). */
  route(methodAndPath: string, route: Route): this {
    this.routes.set(methodAndPath, route);
    return this;
  }

  workflow(type: string, handler: WorkflowHandler): this {
    this.workflows.set(type, handler);
    return this;
  }

  seen(methodAndPath: string): SeenRequest[] {
    const [method, path] = methodAndPath.split(" ");
    return this.requests.filter((r) => r.method === method && r.path === path);
  }

  /** Tokens the default token endpoint hands out. */
  tokenAnswer: (form: URLSearchParams) => Reply = (form) => {
    const n = ++this.seq;
    return {
      json: {
        access_token: fakeJwt({ sub: "u1", exp: Math.floor(Date.now() / 1000) + 3600, n }),
        id_token: fakeJwt({ email: "ada@example.com" }),
        ...(form.get("grant_type") === "authorization_code" ? { refresh_token: `refresh-${n}` } : {}),
        expires_in: 3600,
      },
    };
  };

  identity = {
    user: { uuid: "11111111-1111-1111-1111-111111111111", name: "Ada Lovelace", email: "ada@example.com" },
    organization: { uuid: "AAAAAAAA-0000-0000-0000-000000000001", name: "Analytical Engines" },
  };
  subscriptionStatus = "active";

  private defaults() {
    this.route("POST /signin/oauth2/token", (req) => this.tokenAnswer(new URLSearchParams(req.body)));
    this.route("POST /signin/oauth2/revoke", () => ({ status: 200, text: "" }));
    this.route("GET /core/api/auth/me", (req) =>
      req.headers.authorization?.startsWith("Bearer ") ? { json: this.identity } : { status: 401, json: { message: "unauthorized" } },
    );
    this.route("GET /core/api/subscriptions/available", () => ({
      json: { platform: { current_subscription: { status: this.subscriptionStatus } } },
    }));
    this.route("POST /wf/api/workflows/start", (req) => this.startWorkflow(req));
  }

  private async startWorkflow(req: SeenRequest): Promise<Reply> {
    const body = JSON.parse(req.body || "{}");
    const handler = this.workflows.get(body.workflow_type);
    if (!handler) return { status: 404, json: { message: `unknown workflow ${body.workflow_type}` } };
    const outcome = await handler(body.initial_data, req);
    if ("reply" in outcome) return outcome;
    const steps = Array.isArray(outcome) ? [...outcome] : [outcome];
    const id = `wf-${++this.seq}`;
    this.started.push({ type: body.workflow_type, id, data: body.initial_data });
    const first = steps.shift() ?? { is_terminal: true, state_data: {} };
    this.runs.set(id, steps);
    return { json: { workflow_id: id, ...first } };
  }

  private async handle(req: IncomingMessage, res: ServerResponse) {
    const chunks: Buffer[] = [];
    for await (const c of req) chunks.push(c as Buffer);
    const url = new URL(req.url ?? "/", this.origin);
    const seen: SeenRequest = {
      method: req.method ?? "GET",
      path: url.pathname,
      query: url.searchParams,
      headers: req.headers,
      body: Buffer.concat(chunks).toString(),
    };
    this.requests.push(seen);
    let reply: Reply;
    const poll = /^\/wf\/api\/workflows\/([^/]+)$/.exec(url.pathname);
    const route = this.routes.get(`${seen.method} ${seen.path}`);
    if (route) reply = await route(seen);
    else if (poll && seen.method === "GET" && this.runs.has(decodeURIComponent(poll[1]))) {
      const id = decodeURIComponent(poll[1]);
      const steps = this.runs.get(id)!;
      const next = steps.length > 1 ? steps.shift()! : (steps[0] ?? { is_terminal: true, state_data: {} });
      reply = { json: { workflow_id: id, ...next } };
    } else reply = { status: 404, json: { error: "not found" } };
    const headers = { ...(reply.json !== undefined ? { "content-type": "application/json" } : {}), ...reply.headers };
    if (res.destroyed) return;
    res.writeHead(reply.status ?? 200, headers);
    res.end(reply.json !== undefined ? JSON.stringify(reply.json) : (reply.text ?? ""));
  }
}
