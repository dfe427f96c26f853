// Prints, for every input of the cases file, what the platform's own URL parser makes of it.
import { readFileSync } from "node:fs";

const cases = JSON.parse(readFileSync(process.argv[2], "utf8"));
const out = cases.map((input) => {
  try {
    const u = new URL(input);
    return {
      input, ok: true, href: u.href, protocol: u.protocol, host: u.host, hostname: u.hostname,
      port: u.port, pathname: u.pathname, search: u.search, hash: u.hash, origin: u.origin,
    };
  } catch {
    return { input, ok: false };
  }
});
process.stdout.write(JSON.stringify(out));
