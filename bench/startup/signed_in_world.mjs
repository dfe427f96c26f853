// The world of a signed-in start for bench_startup.py: the test build's fake platform on a free
// port, answering what a signed-in window reads as it starts with an empty state (the person's
// organization for the identity and memberships). Prints one JSON line, the environment that
// points the test build at it, then serves until its standard input closes. The session record
// in the keyring is the benchmark's to store and clear (a record left there would make its
// sign-in starts signed-in ones). With a file named, each request is noted there as it ends: when
// it came and when its answer was written (epoch ms), its method, path and workflow type.
//   node bench/startup/signed_in_world.mjs [request-log]
import { appendFileSync } from "node:fs";
import { answerEmpty, loadFakePlatform, servePlatform } from "../../tests/e2e/fake_platform.mjs";

const { FakePlatform, fakeJwt } = await loadFakePlatform();
const platform = new FakePlatform();
const done = (state_data) => ({ is_terminal: true, state_data });
answerEmpty(platform);
const requestLog = process.argv[2];
if (requestLog) {
  const handle = platform.handle.bind(platform);
  platform.handle = (req, res) => {
    const came = Date.now();
    res.on("finish", () => {
      const seen = platform.requests.find((r) => r.headers === req.headers);
      let type = "";
      try {
        type = JSON.parse(seen?.body || "{}").workflow_type ?? "";
      } catch {}
      appendFileSync(requestLog, `${came} ${Date.now()} ${req.method} ${new URL(req.url ?? "/", "http://x").pathname} ${type}\n`);
    });
    return handle(req, res);
  };
}
const org = platform.identity.organization;
platform.workflow("identity.membership.query-by-user", () =>
  done({ memberships: [{ organization_uuid: org.uuid, organization_name: org.name }] }),
);
platform.workflow("identity.user.whoami", () => done({ organization_uuid: org.uuid }));
await servePlatform(platform);
const record = JSON.stringify({
  accessToken: fakeJwt({ sub: "u1", exp: Math.floor(Date.now() / 1000) + 24 * 3600 }),
  refreshToken: "refresh-bench",
  expiresAt: Date.now() + 24 * 3_600_000,
});
console.log(
  JSON.stringify({
    env: { VISTREL_TEST_PLATFORM: process.env.VISTREL_TEST_PLATFORM, VISTREL_TEST_HTTP_SCOPE: process.env.VISTREL_TEST_HTTP_SCOPE },
    record,
  }),
);
process.stdin.resume();
process.stdin.on("end", async () => {
  await platform.stop();
  process.exit(0);
});
