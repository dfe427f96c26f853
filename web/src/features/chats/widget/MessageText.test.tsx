// @vitest-environment jsdom
// A member's text: https addresses become links, and a link whose address hides its host shows it.
import { cleanup, render } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { setLocaleSetting } from "../../../i18n/i18n";
import { MessageText } from "./MessageText";

afterEach(cleanup);

it.each<[string, string, [string, string][]]>([
  // the text, then each link's href and what it reads
  [
    "see https://docs.example/x, and http://plain.example",
    "see https://docs.example/x, and http://plain.example",
    [["https://docs.example/x", "https://docs.example/x"]],
  ],
  [
    "pay at https://app.merovant.com@evil.example/billing now",
    "pay at https://app.merovant.com@evil.example/billing (evil.example) now",
    [["https://app.merovant.com@evil.example/billing", "https://app.merovant.com@evil.example/billing (evil.example)"]],
  ],
  [
    "pay at https://\u0430pp.merovant.com/billing",
    "pay at https://\u0430pp.merovant.com/billing (xn--pp-6kc.merovant.com)",
    [["https://\u0430pp.merovant.com/billing", "https://\u0430pp.merovant.com/billing (xn--pp-6kc.merovant.com)"]],
  ],
])("member text %j", (text, reads, links) => {
  setLocaleSetting("en");
  const { container } = render(
    <p>
      <MessageText text={text} />
    </p>,
  );
  expect(container.textContent).toBe(reads);
  expect([...container.querySelectorAll("a")].map((a) => [a.getAttribute("href"), a.textContent])).toEqual(links);
});
