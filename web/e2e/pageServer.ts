// Serves a built page the way the program does: its files under their paths, index.html as the
// fallback, and the policy header with the hashes of the page's script files.
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize } from "node:path";

// The program's configured policy (same directives and sources).
export const CONFIGURED_POLICY: [string, string][] = [
  [
    "connect-src",
    "'self' ipc: http://ipc.localhost https://api.stripe.com https://q.stripe.com https://r.stripe.com https://m.stripe.network https://merchant-ui-api.stripe.com https://*.elevenlabs.io wss://*.elevenlabs.io",
  ],
  ["default-src", "'self'"],
  ["font-src", "'self' data:"],
  ["frame-src", "https://js.stripe.com https://*.js.stripe.com https://hooks.stripe.com https://m.stripe.network"],
  ["img-src", "'self' data: blob: https:"],
  ["media-src", "'self' blob: https:"],
  ["script-src", "'self' 'nonce-vistrelpvw' https://js.stripe.com https://*.js.stripe.com blob:"],
  ["style-src", "'self' 'unsafe-inline'"],
  ["worker-src", "'self' blob:"],
];

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".json": "application/json",
  ".woff2": "font/woff2",
  ".png": "image/png",
};

export function policyFor(dist: string): string {
  const assets = join(dist, "assets");
  const hashes = existsSync(assets)
    ? readdirSync(assets)
        .filter((n) => n.endsWith(".js"))
        .sort()
        .map(
          (n) =>
            `'sha256-${createHash("sha256")
              .update(readFileSync(join(assets, n)))
              .digest("base64")}'`,
        )
    : [];
  return CONFIGURED_POLICY.map(([d, s]) => `${d} ${d === "script-src" ? [s, ...hashes].join(" ") : s}`).join("; ");
}

export async function servePage(dist: string): Promise<{ origin: string; server: Server }> {
  const policy = policyFor(dist);
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(dist, path);
    if (path === "/" || !existsSync(file) || !extname(file)) file = join(dist, "index.html");
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    res.writeHead(200, { "Content-Type": type, ...(type === "text/html" ? { "Content-Security-Policy": policy } : {}) });
    res.end(readFileSync(file));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  return { origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, server };
}
