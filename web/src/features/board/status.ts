import type { Choice } from "../../session/board";

// Short names a platform value may hold in lower case; read as words they keep their capitals.
const ACRONYMS = new Set(["api", "cd", "ci", "id", "mcp", "pr", "qa", "sla", "sso", "ui", "url", "ux", "vm"]);

/**
 * A platform status or choice ("waiting_for_input") as a person reads it ("Waiting for input").
 * Capitals the value has stay ("wait_for_QA" → "Wait for QA"), a value all in capitals reads as
 * a sentence, and the usual acronyms read as acronyms ("wait_for_qa" → "Wait for QA").
 */
export function statusText(status: string): string {
  let words = status.replace(/[_-]+/g, " ").trim();
  if (words === words.toUpperCase()) words = words.toLowerCase();
  words = words
    .split(" ")
    .map((word) => (ACRONYMS.has(word) ? word.toUpperCase() : word))
    .join(" ");
  return words ? words[0].toUpperCase() + words.slice(1) : "";
}

/** A decision's choice as words: its label, else its value read as words ("option_a" → "Option a"). */
export function choiceText(choice: Choice): string {
  return choice.label && choice.label !== choice.decision ? choice.label : statusText(choice.decision);
}
