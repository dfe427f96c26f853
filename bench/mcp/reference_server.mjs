// The yardstick for the relay benchmark: a stdio MCP server written with the official
// TypeScript SDK, serving the same catalogue and answering every call at once in-process.
import { readFileSync } from "node:fs";

const sdk = new URL("../../tests/node/node_modules/@modelcontextprotocol/sdk/dist/esm/", import.meta.url);
const { Server } = await import(new URL("server/index.js", sdk));
const { StdioServerTransport } = await import(new URL("server/stdio.js", sdk));
const { ListToolsRequestSchema, CallToolRequestSchema } = await import(new URL("types.js", sdk));

const tools = JSON.parse(readFileSync(new URL("../../tests/mcp/golden/tool_catalogue.json", import.meta.url), "utf8"));
const server = new Server({ name: "reference", version: "0.0.0" }, { capabilities: { tools: { listChanged: false } } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
server.setRequestHandler(CallToolRequestSchema, async (req) => ({
  content: [{ type: "text", text: `${req.params.name}: ${JSON.stringify(req.params.arguments ?? {})}` }],
  isError: false,
}));
await server.connect(new StdioServerTransport());
