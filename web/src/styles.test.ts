// The design tokens in both themes: contrast (WCAG AA: text 4.5:1, state indicators and focus
// rings 3:1; a colour change that fails one of these fails here), and the page's background, which
// the native window shares.
import { readFileSync } from "node:fs";
import values from "@values";
import { describe, expect, it } from "vitest";

const css = readFileSync(new URL("./styles.css", import.meta.url), "utf8");

function tokens(selector: string): Record<string, string> {
  const start = css.indexOf(`${selector} {`);
  const block = css.slice(start, css.indexOf("}", start));
  return Object.fromEntries([...block.matchAll(/--([\w-]+):\s*(#[0-9a-fA-F]{6})/g)].map((m) => [m[1], m[2]]));
}
const dark = tokens(":root");
const light = { ...dark, ...tokens(":root.light") };

function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5]
    .map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
    .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
function contrast(a: string, b: string): number {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

const TEXT = 4.5;
const INDICATOR = 3;
const pairs: [string, string, number][] = [
  ...["bg", "bg-raised", "bg-sunken", "bg-hover", "bg-active", "selected-bg", "warn-soft", "danger-soft", "accent-soft"].map(
    (bg): [string, string, number] => ["text", bg, TEXT],
  ),
  ...["bg", "bg-raised", "bg-sunken", "bg-hover", "selected-bg"].map((bg): [string, string, number] => ["text-muted", bg, TEXT]),
  ["accent", "bg", TEXT],
  ["accent", "bg-raised", TEXT],
  ["accent", "bg-sunken", TEXT],
  ["accent-text", "accent", TEXT],
  ["danger-text", "danger", TEXT],
  ["danger", "bg-raised", TEXT],
  ["focus", "bg", INDICATOR],
  ["focus", "bg-raised", INDICATOR],
  // Severity dots of the Needs-you list.
  ["danger", "bg-raised", INDICATOR],
  ["warn", "bg-raised", INDICATOR],
  ["accent", "bg-raised", INDICATOR],
  ["text-muted", "bg-raised", INDICATOR],
  // The selected sidebar entry and list row are told by their bar and border.
  ["selected-border", "bg-sunken", INDICATOR],
  ["selected-border", "bg", INDICATOR],
  ["selected-border", "selected-bg", INDICATOR],
];

describe.each([
  ["dark", dark],
  ["light", light],
])("the %s theme", (_name, theme) => {
  it.each(pairs)("%s on %s reaches %s:1", (fg, bg, min) => {
    expect(theme[fg], fg).toBeDefined();
    expect(theme[bg], bg).toBeDefined();
    expect(contrast(theme[fg], theme[bg])).toBeGreaterThanOrEqual(min);
  });
});

// The native window paints itself in the page's background until the page has painted: both
// sides name the same colour for each theme.
it("the page's background is the colour the window starts with, in each theme", () => {
  expect(dark.bg.toLowerCase()).toBe(values.page_background.dark);
  expect(light.bg.toLowerCase()).toBe(values.page_background.light);
});
