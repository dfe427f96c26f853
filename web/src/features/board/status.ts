import type { Choice } from "../../session/board";

/** A platform status ("waiting_for_input") as a person reads it ("Waiting for input"). */
export function statusText(status: string): string {
  const words = status.replace(/[_-]+/g, " ").trim();
  return words ? words[0].toUpperCase() + words.slice(1) : "";
}

/** A decision's choice as words: its label, else its value read as words ("option_a" → "Option a"). */
export function choiceText(choice: Choice): string {
  return choice.label && choice.label !== choice.decision ? choice.label : statusText(choice.decision);
}
