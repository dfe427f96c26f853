import { describe, expect, it } from "vitest";
import { displayName, grantKey, programKey, shownText } from "./identity";

describe("who is calling", () => {
  it.each<[string | null, string | null]>([
    [null, null],
    ["   ", null],
    ["/Applications/Cursor.app/Contents/MacOS/Cursor", "/Applications/Cursor.app"],
    ["/Applications/My.APP", "/Applications/My.APP"],
    ["/opt/apps.apple/bin/x", "/opt/apps.apple/bin/x"],
    ["/home/a/.nvm/versions/node/v22.11.0/bin/node", "/home/a/.nvm/versions/node/*/bin/node"],
    ["/home/a/.local/share/claude/versions/2.0.14/claude", "/home/a/.local/share/claude/versions/*/claude"],
    ["C:\\Tools\\app\\1.2.3-beta.4\\app.exe", "C:\\Tools\\app\\*\\app.exe"],
    ["/opt/tool/1.2_rc1/bin/tool", "/opt/tool/*/bin/tool"],
    ["/opt/tool/12/bin/tool", "/opt/tool/12/bin/tool"],
    ["/opt/tool-1.2/bin/tool", "/opt/tool-1.2/bin/tool"],
  ])("program key of %j is %j", (program, key) => {
    expect(programKey(program)).toBe(key);
  });

  it("the next version of a tool keeps its grant key; a name differing in case and blanks too", () => {
    const a = grantKey(" Claude-Code ", programKey("/x/versions/1.0.3/claude"));
    const b = grantKey("claude-code", programKey("/x/versions/1.0.4/claude"));
    expect(a).toBe(b);
    expect(a).toBe("claude-code|/x/versions/*/claude");
    expect(grantKey("claude-code", null)).toBe("claude-code|");
  });

  it.each([
    [" CLAUDE-CODE ", "Claude Code"],
    ["claude-ai", "Claude Desktop"],
    ["Claude Desktop", "Claude Desktop"],
    ["cursor-vscode", "Cursor"],
    ["codex-mcp-client", "Codex"],
    ["Visual Studio Code", "VS Code"],
    ["vscode", "VS Code"],
    ["  my-agent ", "my-agent"],
    ["", "An AI tool"],
    ["\u202e\u0007", "An AI tool"],
    ["evil\u202etxt.exe\nsecond line", "eviltxt.exesecond line"],
  ])("%j is shown as %j", (name, shown) => {
    expect(displayName(name)).toBe(shown);
  });

  it("shown texts lose control characters and bidirectional controls, and are capped by code points", () => {
    expect(shownText("/tmp/\u2066evil\u2069/\u0000bin", 100)).toBe("/tmp/evil/bin");
    expect(shownText("😀".repeat(10), 5)).toBe("😀😀😀😀…");
  });
});
