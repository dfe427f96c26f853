// Which of a group's computers the page lists: the live ones online or seen within the last day;
// the other live ones are only counted.
import { describe, expect, it } from "vitest";
import { groupSummary, type Instance } from "./fleet";

const NOW = Date.parse("2026-12-14T12:00:00Z");
const seen = (msAgo: number) => new Date(NOW - msAgo).toISOString();
const instance = (extra: Partial<Instance>): Instance => ({
  uuid: "i",
  status: "running",
  liveness: "offline",
  draining: false,
  capabilities: [],
  maxConcurrency: 1,
  availableCapacity: 0,
  lastHeartbeatAt: null,
  ...extra,
});

describe("the computers of a group", () => {
  it.each<[string, "listed" | "older" | "not counted", Partial<Instance>]>([
    ["offline, seen 86,399,999 ms ago", "listed", { lastHeartbeatAt: seen(86_399_999) }],
    ["offline, seen 86,400,000 ms ago", "older", { lastHeartbeatAt: seen(86_400_000) }],
    ["offline, never seen", "older", { lastHeartbeatAt: null }],
    ["offline, a heartbeat that is no time", "older", { lastHeartbeatAt: "yesterday" }],
    ["online, seen three days ago", "listed", { liveness: "online", lastHeartbeatAt: seen(3 * 86_400_000) }],
    [
      "terminated, online and seen a minute ago",
      "not counted",
      { status: "terminated", liveness: "online", lastHeartbeatAt: seen(60_000) },
    ],
    ["terminal, seen a minute ago", "not counted", { status: "terminal", lastHeartbeatAt: seen(60_000) }],
  ])("%s: %s", (_name, shown, extra) => {
    const { listed, older } = groupSummary([instance(extra)], NOW);
    expect(listed.length === 1 ? "listed" : older === 1 ? "older" : "not counted").toBe(shown);
  });

  it("counts the online computers and their free slots, never below none each", () => {
    const summary = groupSummary(
      [
        instance({ uuid: "a", liveness: "online", availableCapacity: 2 }),
        instance({ uuid: "b", liveness: "online", availableCapacity: -3 }),
        instance({ uuid: "c", liveness: "offline", availableCapacity: 4, lastHeartbeatAt: seen(60_000) }),
        instance({ uuid: "d", status: "terminated", liveness: "online", availableCapacity: 5 }),
      ],
      NOW,
    );
    expect({ online: summary.online, capacity: summary.capacity, listed: summary.listed.map((i) => i.uuid), older: summary.older }).toEqual(
      { online: 2, capacity: 2, listed: ["a", "b", "c"], older: 0 },
    );
  });
});
