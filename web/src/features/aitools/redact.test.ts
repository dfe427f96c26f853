import { describe, expect, it } from "vitest";
import { looksLikeCredential, redact, redactConfigLine, shorten } from "./redact";

describe("redaction", () => {
  it.each([
    "apikey",
    "API_KEY",
    "x-api-key",
    "github_token",
    "clientSecret",
    "password",
    "Passwort",
    "private_key",
    "privateKey",
    "credentials",
    "Authorization",
    "set-cookie",
    "bearer",
    "signature",
    "session_key",
    "sessionKey",
  ])("everything under %j is redacted", (key) => {
    expect(redact({ [key]: { deep: ["a", 1, true, null] } })).toEqual({ [key]: { deep: ["[redacted]", 1, true, null] } });
  });

  it.each(["session", "api", "keyboard"])("%j names no secret", (key) => {
    expect(redact({ [key]: "plain" })).toEqual({ [key]: "plain" });
  });

  it.each([
    ["Bearer abc.def", true],
    ["eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl", true],
    ["sk-proj-abcdefghijklmnopqrstu", true],
    ["sk_live_abcdefghijklmnop1234", true],
    ["ghp_abcdefghijklmnopqrstuvwxyz0123456789", true],
    ["xoxb-1234567890-abcdef", true],
    ["AKIAABCDEFGHIJKLMNOP", true],
    ["  -----BEGIN RSA PRIVATE KEY-----\nMII...", true],
    ["ordinary words", false],
    ["sk-short", false],
    ["eyJ.only.two", false],
  ])("%j looks like a credential: %s", (text, yes) => {
    expect(looksLikeCredential(text)).toBe(yes);
    expect(redact([text])).toEqual([yes ? "[redacted]" : text]);
  });
});

describe("shortening", () => {
  it("texts keep 500 code points, lists 25 items, and past depth 4 structures become counts", () => {
    const deep = { a: { b: { c: { d: { e: [1, 2, 3], f: { g: 1 } } } } } };
    expect(shorten(deep)).toEqual({ a: { b: { c: { d: { e: "[3 items]", f: "{…}" } } } } });
    expect(shorten("é".repeat(501))).toBe(`${"é".repeat(500)}… (1 more characters)`);
    expect(shorten("😀".repeat(600))).toBe(`${"😀".repeat(500)}… (100 more characters)`);
    expect(shorten([[...Array(26).keys()]])).toEqual([[...Array(25).keys(), "… 1 more"]]);
    expect(shorten(Array(25).fill(0))).toHaveLength(25);
  });
});

describe("configuration lines in a preview", () => {
  it.each([
    ['      "OPENAI_API_KEY": "abc123",', '      "OPENAI_API_KEY": "[redacted]",'],
    ['+  "env": { "GITHUB_TOKEN": "x", "MODE": "dev" }', '+  "env": { "GITHUB_TOKEN": "[redacted]", "MODE": "dev" }'],
    ["-api_key = 'abc'", "-api_key = '[redacted]'"],
    ['    "args": ["--auth", "sk-abcdefghijklmnopqrstuvwxyz"]', '    "args": ["--auth", "[redacted]"]'],
    ['+    "command": "/usr/bin/merovant-vistrel",', '+    "command": "/usr/bin/merovant-vistrel",'],
    ["[mcp_servers.merovant]", "[mcp_servers.merovant]"],
  ])("%j reads %j", (line, shown) => {
    expect(redactConfigLine(line)).toBe(shown);
  });
});
