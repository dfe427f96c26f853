// Who is calling: the program key (the calling program's path, with version folders made
// "*" so a tool keeps its key across updates), the grant key, and the name people see.
import { ellipsize } from "../../lib/text";

const APP_BUNDLE = /^(.*?\.app)(?=\/|$)/i;
const VERSION_PART = /^v?\d+(?:\.\d+)+(?:[-+._][a-z0-9_.]+)?$/i;

/** The program key of a call's program path; null when none is known. */
export function programKey(program: string | null | undefined): string | null {
  const path = (program ?? "").trim();
  if (!path) return null;
  const bundle = APP_BUNDLE.exec(path);
  if (bundle) return bundle[1];
  return path
    .split(/([/\\])/)
    .map((part) => (VERSION_PART.test(part) ? "*" : part))
    .join("");
}

/** One grant per (grant key, person): the client's name in lower case and its program key. */
export function grantKey(clientName: string, program: string | null): string {
  return `${clientName.trim().toLowerCase()}|${program ?? ""}`;
}

const KNOWN_NAMES: Record<string, string> = {
  "claude-code": "Claude Code",
  "claude-ai": "Claude Desktop",
  "claude desktop": "Claude Desktop",
  "cursor-vscode": "Cursor",
  cursor: "Cursor",
  "codex-mcp-client": "Codex",
  codex: "Codex",
  "visual studio code": "VS Code",
  vscode: "VS Code",
};

export const UNNAMED_TOOL = "An AI tool";

/** The name a tool goes by in texts: its known name, else its own name (made safe to show). */
export function displayName(clientName: string): string {
  const name = clientName.trim();
  return KNOWN_NAMES[name.toLowerCase()] ?? (shownText(name, NAME_MAX) || UNNAMED_TOOL);
}

export const NAME_MAX = 60;
export const PATH_MAX = 240;

// Control characters would break a line or hide text; bidirectional controls can make a path
// read as another one (a name that seems to end in ".txt" but runs as a program).
// eslint-disable-next-line no-control-regex -- control characters are what this removes
const UNSHOWABLE = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/** A text from an AI tool made safe to show in a dialog or notification: no control characters, capped. */
export function shownText(text: string, max: number): string {
  return ellipsize(text.replace(UNSHOWABLE, "").trim(), max);
}
