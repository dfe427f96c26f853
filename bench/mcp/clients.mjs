// A process of AI-tool clients for page_bench.mjs's throughput: it connects `count` SDK clients
// (each through its own "mcp" relay, started with this process's environment), makes one call on
// each, and says so; then, for each {run: ms} it is sent, every client calls again as soon as its
// answer is in until the time is up, and it answers with the calls made. The clients of one side
// are spread over several of these processes, so that no single Node process is what limits the
// side it calls.
//   fork("clients.mjs", [program, count], { env })
const sdk = new URL("../../tests/node/node_modules/@modelcontextprotocol/sdk/dist/esm/", import.meta.url);
const { Client } = await import(new URL("client/index.js", sdk));
const { StdioClientTransport } = await import(new URL("client/stdio.js", sdk));

const [program, count] = process.argv.slice(2);

async function connect() {
  const client = new Client({ name: "bench", version: "1" });
  await client.connect(new StdioClientTransport({ command: program, args: ["mcp"], env: process.env, stderr: "ignore" }));
  const call = async () => {
    const r = await client.callTool({ name: "whoami", arguments: {} });
    if (r.isError) throw new Error(`whoami failed: ${r.content[0]?.text}`);
  };
  return { client, call };
}

try {
  const clients = await Promise.all(Array.from({ length: Number(count) }, connect));
  await Promise.all(clients.map((c) => c.call()));
  process.on("message", async (message) => {
    if (message.run === undefined) {
      await Promise.all(clients.map((c) => c.client.close().catch(() => {})));
      process.exit(0);
    }
    try {
      const until = performance.now() + message.run;
      const calls = await Promise.all(
        clients.map(async (c) => {
          let n = 0;
          while (performance.now() < until) {
            await c.call();
            n++;
          }
          return n;
        }),
      );
      process.send({ calls: calls.reduce((a, b) => a + b, 0) });
    } catch (e) {
      process.send({ error: String(e?.message ?? e) });
    }
  });
  process.send({ ready: true });
} catch (e) {
  process.send({ error: `the clients did not connect: ${e?.message ?? e}` });
  process.exit(1);
}
