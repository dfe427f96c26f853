// The page's fetch inside the app: every request goes through the native HTTP plugin.
import { HTTP_CLIENT_CONFIG_HEADER, type HttpHeaderList } from "./contract";
import { isDesktopApp, plugin } from "./index";

const NO_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function cancelled(): Error {
  return new Error("Request cancelled");
}

function bytesOf(raw: number[] | ArrayBuffer | Uint8Array): Uint8Array {
  // Stryker disable next-line ConditionalExpression: copying the bytes reads the same
  if (raw instanceof Uint8Array) return raw;
  // Stryker disable next-line ConditionalExpression: a list of numbers makes the same bytes either way
  if (raw instanceof ArrayBuffer) return new Uint8Array(raw);
  return Uint8Array.from(raw);
}

/**
 * One step of reading a body: a result whose last byte is 1 ends the body (its other bytes
 * are not used); any other result adds all its bytes but the last.
 */
export function bodyChunk(raw: number[] | ArrayBuffer | Uint8Array): { end: boolean; bytes: Uint8Array } {
  const bytes = bytesOf(raw);
  if (bytes.length === 0) return { end: true, bytes };
  const end = bytes[bytes.length - 1] === 1;
  return { end, bytes: end ? new Uint8Array(0) : bytes.subarray(0, bytes.length - 1) };
}

async function requestBody(body: BodyInit | null | undefined): Promise<Uint8Array | null> {
  // Stryker disable next-line ConditionalExpression,LogicalOperator: no body reads as empty, which answers null below
  if (body === null || body === undefined) return null;
  const buffer = await new Response(body).arrayBuffer();
  return buffer.byteLength === 0 ? null : new Uint8Array(buffer);
}

/** JSON in ASCII only, as a header value must be: every other character as a \u escape. */
export function asciiJson(value: unknown): string {
  return JSON.stringify(value).replace(/[\u007f-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`);
}

/** fetch over the native HTTP plugin; in a browser the page's own fetch. */
export async function httpFetch(input: string | URL, init: RequestInit = {}): Promise<Response> {
  if (!isDesktopApp()) return fetch(input, init);
  const signal = init.signal ?? null;
  // Stryker disable next-line ConditionalExpression: the check after reading the body fails the same way, before anything is sent
  if (signal?.aborted) throw cancelled();

  const headers: HttpHeaderList = [];
  new Headers(init.headers).forEach((value, name) => headers.push([name, value]));
  let data = await requestBody(init.body);
  const method = (init.method ?? "GET").toUpperCase();
  if (method === "GET" || method === "HEAD") data = null;
  if (signal?.aborted) throw cancelled();

  const clientConfig = { method, url: String(input), headers, maxRedirections: null, connectTimeout: null, proxy: null, danger: null };
  // A body travels as the call's raw bytes (a JSON list of numbers would be four times its size
  // and more), the configuration beside it in a header.
  const rid = data
    ? await plugin("plugin:http|fetch", data, { headers: { [HTTP_CLIENT_CONFIG_HEADER]: asciiJson(clientConfig) } })
    : await plugin("plugin:http|fetch", { clientConfig: { ...clientConfig, data: null } });
  const abortRequest = () => void plugin("plugin:http|fetch_cancel", { rid }).catch(() => {});
  if (signal?.aborted) {
    abortRequest();
    throw cancelled();
  }
  // Stryker disable next-line ObjectLiteral,BooleanLiteral: the listener is removed once the head came, before a second abort could reach it
  signal?.addEventListener("abort", abortRequest, { once: true });

  let head;
  try {
    head = await plugin("plugin:http|fetch_send", { rid });
  } catch (error) {
    // A request cancelled while it was being sent fails the same way as any other abort.
    throw signal?.aborted ? cancelled() : error;
  } finally {
    signal?.removeEventListener("abort", abortRequest);
  }
  if (signal?.aborted) throw cancelled();

  const bodyRid = head.rid;
  const noBody = NO_BODY_STATUSES.has(head.status);
  const stream = noBody
    ? null
    : new ReadableStream<Uint8Array>({
        async pull(controller) {
          // A pull that neither enqueues nor closes is not asked again: an empty piece that is
          // not the end is read past here.
          for (;;) {
            if (signal?.aborted) {
              void plugin("plugin:http|fetch_cancel_body", { rid: bodyRid }).catch(() => {});
              controller.error(cancelled());
              return;
            }
            let chunk;
            try {
              chunk = bodyChunk(await plugin("plugin:http|fetch_read_body", { rid: bodyRid }));
            } catch (error) {
              void plugin("plugin:http|fetch_cancel_body", { rid: bodyRid }).catch(() => {});
              controller.error(error);
              return;
            }
            if (signal?.aborted) {
              void plugin("plugin:http|fetch_cancel_body", { rid: bodyRid }).catch(() => {});
              controller.error(cancelled());
              return;
            }
            if (chunk.end) {
              controller.close();
              return;
            }
            if (chunk.bytes.length > 0) {
              controller.enqueue(chunk.bytes);
              return;
            }
          }
        },
        cancel() {
          void plugin("plugin:http|fetch_cancel_body", { rid: bodyRid }).catch(() => {});
        },
      });
  // The page's Response only takes statuses 200-599; an informational one (101, 103) keeps its
  // real number on the object instead of failing the request.
  // Stryker disable next-line EqualityOperator: 599 reads the same either way: its number, not ok
  const constructible = head.status >= 200 && head.status <= 599;
  const response = new Response(stream, {
    status: constructible ? head.status : 200,
    statusText: head.statusText,
    headers: head.headers,
  });
  Object.defineProperty(response, "url", { value: head.url });
  if (!constructible) {
    Object.defineProperty(response, "status", { value: head.status });
    Object.defineProperty(response, "ok", { value: false });
  }
  return response;
}
