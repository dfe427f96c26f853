// A real ACP agent on the official SDK, started by the native tests through a fake package
// runner. On each prompt it thinks aloud, shows its plan and its tool call, reads a file, asks
// for permission, writes a file, tries a read outside its folder, reports what it saw as a
// message chunk and ends the turn.
import * as acp from "@agentclientprotocol/sdk";
import path from "node:path";
import { Readable, Writable } from "node:stream";

const folder = process.cwd();
let sessions = 0;

const app = acp
  .agent({ name: "vistrel-test-agent" })
  .onRequest(acp.methods.agent.initialize, () => ({
    protocolVersion: acp.PROTOCOL_VERSION,
    agentCapabilities: { loadSession: false },
  }))
  .onRequest(acp.methods.agent.session.new, () => ({ sessionId: `session-${++sessions}` }))
  .onRequest(acp.methods.agent.session.prompt, async ({ params, client }) => {
    const sessionId = params.sessionId;
    const asked = params.prompt.map((block) => block.text ?? "").join("");
    const update = (u) => client.notify(acp.methods.client.session.update, { sessionId, update: u });
    await update({ sessionUpdate: "agent_thought_chunk", content: { type: "text", text: "Reading the notes first." } });
    await update({ sessionUpdate: "plan", entries: [
      { content: "Read notes.txt", status: "completed", priority: "medium" },
      { content: "Write out/answer.txt", status: "in_progress", priority: "medium" },
    ] });
    const answerPath = path.join(folder, "out", "answer.txt");
    await update({
      sessionUpdate: "tool_call", toolCallId: "write-1", title: "Write out/answer.txt", kind: "edit", status: "pending",
      locations: [{ path: answerPath }],
    });
    const read = await client.request(acp.methods.client.fs.readTextFile, {
      sessionId,
      path: path.join(folder, "notes.txt"),
      line: 2,
      limit: 1,
    });
    const permission = await client.request(acp.methods.client.session.requestPermission, {
      sessionId,
      toolCall: { toolCallId: "write-1", title: "Write out/answer.txt", kind: "edit", status: "pending" },
      options: [
        { optionId: "allow", name: "Allow", kind: "allow_once" },
        { optionId: "reject", name: "Reject", kind: "reject_once" },
      ],
    });
    const allowed = permission.outcome.outcome === "selected" && permission.outcome.optionId === "allow";
    if (allowed) {
      await client.request(acp.methods.client.fs.writeTextFile, {
        sessionId,
        path: answerPath,
        content: `${asked}: ${read.content}\n`,
      });
    }
    await update({
      sessionUpdate: "tool_call_update", toolCallId: "write-1", status: allowed ? "completed" : "failed",
      content: allowed ? [{ type: "diff", path: answerPath, oldText: null, newText: `${asked}: ${read.content}\n` }] : [],
    });
    let outside = "none";
    try {
      await client.request(acp.methods.client.fs.readTextFile, { sessionId, path: "/etc/hostname" });
    } catch (error) {
      outside = error.message;
    }
    await client.notify(acp.methods.client.session.update, {
      sessionId,
      update: {
        sessionUpdate: "agent_message_chunk",
        content: { type: "text", text: `read=${read.content} allowed=${allowed} outside=${outside}` },
      },
    });
    return { stopReason: "end_turn" };
  });

const connection = app.connect(acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
process.stderr.write(`agent ready in ${folder}\n`);
await connection.closed;
