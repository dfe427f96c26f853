// A session's state text and dot: an open permission is what the list says first.
import { describe, expect, it } from "vitest";
import { translate } from "../../i18n/i18n";
import { folderName, sessionTone, stateKey } from "./parts";
import type { LocalSession, SessionStatus } from "./sessions";

const permission = (decided: string | null) => ({
  kind: "permission" as const,
  requestId: 1,
  title: "Write notes.txt",
  options: [],
  decided,
});

function session(status: SessionStatus, items: LocalSession["items"]): LocalSession {
  return {
    handle: "h1",
    engine: { id: "claude", label: "Claude Code" } as LocalSession["engine"],
    cwd: "/home/ada/notes",
    status,
    sessionId: null,
    agentName: null,
    modes: [],
    mode: null,
    items,
    error: null,
    startedAt: 0,
    requestedBy: null,
  };
}

describe("a session's state", () => {
  it.each<[SessionStatus, boolean, string, string]>([
    ["starting", true, "needs your OK", "warning"],
    ["ready", true, "needs your OK", "warning"],
    ["working", true, "needs your OK", "warning"],
    ["ended", true, "needs your OK", "muted"],
    ["failed", true, "needs your OK", "danger"],
    ["starting", false, "starting…", "success"],
    ["working", false, "working…", "accent"],
    ["ended", false, "ended", "muted"],
    ["ready", false, "ready", "success"],
    ["failed", false, "failed", "danger"],
  ])("%s with an open permission %s reads %j, dot %s", (status, open, text, tone) => {
    const s = session(status, [permission("Allow once"), ...(open ? [permission(null)] : [])]);
    expect(translate("en", stateKey(s))).toBe(text);
    expect(sessionTone(s)).toBe(tone);
  });
});

describe("a folder's name", () => {
  it.each([
    ["/home/ada/notes", "notes"],
    ["/home/ada/notes/", "notes"],
    ["C:\\Users\\ada\\shop", "shop"],
    ["/", "/"],
  ])("%s reads %s", (cwd, name) => {
    expect(folderName(cwd)).toBe(name);
  });
});
