// Channels and small local peers for in-app tests: a command invoked with a page-side Channel
// whose messages are collected under a name, and a loopback websocket echo server written on
// node's own http upgrade (no package needed).
import { createHash } from "node:crypto";
import { createServer } from "node:http";

// Invokes `command` with `args` plus a new Channel under `key`; the channel's messages collect
// under `name` (read them with channelMessages). Resolves with the command's answer or throws
// an Error whose `rejection` is the page's rejection value.
export async function invokeWithChannel(app, command, args, key, name) {
  const out = await app.executeAsync(
    `const [command, args, key, name, done] = arguments;
     window.__e2eChannels = window.__e2eChannels || {};
     const got = (window.__e2eChannels[name] = []);
     const channel = new window.__VISTREL__.Channel((m) => got.push(m));
     window.__VISTREL__.invoke(command, { ...args, [key]: channel }).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error }));`,
    [command, args, key, name],
  );
  if (out.ok) return out.value;
  const err = new Error(`${command} rejected: ${JSON.stringify(out.error)}`);
  err.rejection = out.error;
  throw err;
}

export async function channelMessages(app, name) {
  return await app.execute("return (window.__e2eChannels || {})[arguments[0]] || [];", [name]);
}

// A websocket server on 127.0.0.1 that answers every text or binary message with the same
// message and every close with a close. `received` holds what arrived, `handshakes` the
// request heads.
export async function startEchoServer() {
  const received = [];
  const handshakes = [];
  const sockets = new Set();
  const server = createServer((req, res) => {
    res.writeHead(426);
    res.end();
  });
  server.on("upgrade", (req, socket) => {
    handshakes.push({ url: req.url, headers: req.headers });
    const accept = createHash("sha1")
      .update(req.headers["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")
      .digest("base64");
    const protocol = req.headers["sec-websocket-protocol"]?.split(",")[0].trim();
    socket.write(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
        `Sec-WebSocket-Accept: ${accept}\r\n` +
        (protocol ? `Sec-WebSocket-Protocol: ${protocol}\r\n` : "") +
        "\r\n",
    );
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => {});
    let pending = Buffer.alloc(0);
    socket.on("data", (data) => {
      pending = Buffer.concat([pending, data]);
      for (;;) {
        const frame = readFrame(pending);
        if (!frame) break;
        pending = pending.subarray(frame.size);
        if (frame.opcode === 0x1 || frame.opcode === 0x2) {
          received.push(frame.opcode === 0x1 ? frame.payload.toString("utf8") : [...frame.payload]);
          socket.write(makeFrame(frame.opcode, frame.payload));
        } else if (frame.opcode === 0x8) {
          received.push({ close: frame.payload.length >= 2 ? frame.payload.readUInt16BE(0) : null });
          socket.end(makeFrame(0x8, frame.payload));
        } else if (frame.opcode === 0x9) {
          socket.write(makeFrame(0xa, frame.payload));
        }
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `ws://127.0.0.1:${server.address().port}`,
    received,
    handshakes,
    // Closes every connection from the server's side with `code`.
    closeAll(code) {
      const payload = Buffer.alloc(2);
      payload.writeUInt16BE(code);
      for (const s of sockets) s.end(makeFrame(0x8, payload));
    },
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

function readFrame(buf) {
  if (buf.length < 2) return null;
  const opcode = buf[0] & 0x0f;
  const masked = (buf[1] & 0x80) !== 0;
  let length = buf[1] & 0x7f;
  let at = 2;
  if (length === 126) {
    if (buf.length < 4) return null;
    length = buf.readUInt16BE(2);
    at = 4;
  } else if (length === 127) {
    if (buf.length < 10) return null;
    length = Number(buf.readBigUInt64BE(2));
    at = 10;
  }
  const maskAt = at;
  if (masked) at += 4;
  if (buf.length < at + length) return null;
  const payload = Buffer.from(buf.subarray(at, at + length));
  if (masked) {
    for (let i = 0; i < payload.length; i++) payload[i] ^= buf[maskAt + (i % 4)];
  }
  return { opcode, payload, size: at + length };
}

function makeFrame(opcode, payload) {
  let head;
  if (payload.length < 126) {
    head = Buffer.from([0x80 | opcode, payload.length]);
  } else if (payload.length < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x80 | opcode;
    head[1] = 126;
    head.writeUInt16BE(payload.length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x80 | opcode;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(payload.length), 2);
  }
  return Buffer.concat([head, payload]);
}
