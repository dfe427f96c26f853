/** A platform status ("waiting_for_input") as a person reads it ("Waiting for input"). */
export function statusText(status: string): string {
  const words = status.replace(/[_-]+/g, " ").trim();
  return words ? words[0].toUpperCase() + words.slice(1) : "";
}
