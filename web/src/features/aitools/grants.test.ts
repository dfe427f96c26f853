// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ManualClock } from "../../lib/clock";
import { cachedDataCleared } from "../../lib/persisted";
import { orgId } from "../../session/orgId";
import { GrantStore, type Grant } from "./grants";

const grant = (key: string): Grant => ({
  key,
  client: key,
  program: null,
  userUuid: "u-1",
  orgUuid: "o-1",
  org: orgId("o-1"),
  orgName: "Org One",
  grantedAt: "2026-05-01T12:00:00.000Z",
});
const written = () => JSON.parse(localStorage.getItem("aitools.grants") ?? "[]") as Grant[];

let clock: ManualClock;
let grants: GrantStore;
let writes: number;
const setItem = Storage.prototype.setItem;

beforeEach(() => {
  localStorage.clear();
  clock = new ManualClock();
  grants = new GrantStore(clock);
  grants.put(grant("claude-code|"));
  grants.put(grant("cursor|"));
  writes = 0;
  Storage.prototype.setItem = function (key: string, value: string) {
    if (key === "aitools.grants") writes++;
    setItem.call(this, key, value);
  };
});
afterEach(() => {
  Storage.prototype.setItem = setItem;
  grants.dispose();
});

describe("last-use stamps", () => {
  it("a run of calls writes the list once, 30 seconds after the first", () => {
    for (let i = 0; i < 100; i++) grants.touch("cursor|", "u-1", `2026-05-01T12:00:${String(i % 60).padStart(2, "0")}.000Z`);
    expect(grants.find("cursor|", "u-1")?.lastUsedAt).toBe("2026-05-01T12:00:39.000Z");
    expect(writes).toBe(0);
    clock.advance(29_999);
    expect(writes).toBe(0);
    clock.advance(1);
    expect(writes).toBe(1);
    expect(written().find((g) => g.key === "cursor|")?.lastUsedAt).toBe("2026-05-01T12:00:39.000Z");
  });

  it.each([
    ["the page going away", (s: GrantStore) => s.save()],
    ["the store closing", (s: GrantStore) => s.dispose()],
    ["another change", (s: GrantStore) => s.remove("claude-code|", "u-1")],
  ])("are written at once by %s", (_, act) => {
    grants.touch("cursor|", "u-1", "2026-05-01T12:05:00.000Z");
    act(grants);
    expect(written().find((g) => g.key === "cursor|")?.lastUsedAt).toBe("2026-05-01T12:05:00.000Z");
    clock.advance(60_000);
    expect(writes).toBe(1);
  });

  it("are dropped with the cached data", () => {
    grants.touch("cursor|", "u-1", "2026-05-01T12:05:00.000Z");
    localStorage.removeItem("aitools.grants");
    cachedDataCleared.emit();
    clock.advance(60_000);
    expect(grants.get()).toEqual([]);
    expect(localStorage.getItem("aitools.grants")).toBeNull();
  });
});

describe("whose grants", () => {
  it("a person finds and lists their own grants only, under any form of their id", () => {
    grants.put({ ...grant("cursor|"), userUuid: "u-2", orgName: "Org Two" });
    expect(grants.find("cursor|", "u-2")?.orgName).toBe("Org Two");
    expect(grants.find("cursor|", "u-1")?.orgName).toBe("Org One");
    expect(grants.of("u-2").map((g) => g.key)).toEqual(["cursor|"]);
    expect(grants.of("u-1").map((g) => g.key)).toEqual(["claude-code|", "cursor|"]);
    expect(grants.of("u-3")).toEqual([]);
  });

  it("removing a grant that is not there answers none and writes nothing", () => {
    let told = 0;
    grants.subscribe(() => told++);
    expect(grants.remove("codex|", "u-1")).toBeNull();
    expect(grants.remove("cursor|", "u-2")).toBeNull();
    expect(writes).toBe(0);
    expect(told).toBe(0);
    expect(grants.remove("cursor|", "u-1")?.key).toBe("cursor|");
    expect(written().map((g) => g.key)).toEqual(["claude-code|"]);
  });
});

describe("stored grants", () => {
  // A grant as the page has always stored it: the organization as the platform wrote it.
  const storedGrant = (orgUuid: string) => ({
    key: "codex|/usr/bin/codex",
    client: "codex",
    program: "/usr/bin/codex",
    userUuid: "u-1",
    email: "ada@example.com",
    orgUuid,
    orgName: "Org One",
    grantedAt: "2026-05-01T12:00:00.000Z",
    lastUsedAt: "2026-05-02T08:00:00.000Z",
  });

  it.each([
    ["with dashes in upper case", "AAAAAAAA-0000-0000-0000-00000000000B"],
    ["with dashes in lower case", "aaaaaaaa-0000-0000-0000-00000000000b"],
    ["bare", "aaaaaaaa00000000000000000000000b"],
  ])("one stored %s reads as the organization, and is written back as it was stored", (_, orgUuid) => {
    localStorage.setItem("aitools.grants", JSON.stringify([storedGrant(orgUuid)]));
    const store = new GrantStore(clock);
    expect(store.find("codex|/usr/bin/codex", "u-1")).toMatchObject({ orgUuid, org: "aaaaaaaa00000000000000000000000b" });
    store.put(grant("cursor|"));
    store.dispose();
    const cursor = { key: "cursor|", client: "cursor|", program: null, userUuid: "u-1", orgUuid: "o-1", orgName: "Org One" };
    expect(JSON.parse(localStorage.getItem("aitools.grants")!)).toStrictEqual([
      storedGrant(orgUuid),
      { ...cursor, grantedAt: "2026-05-01T12:00:00.000Z" },
    ]);
  });
});
