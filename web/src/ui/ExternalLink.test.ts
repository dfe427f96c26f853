import { expect, it } from "vitest";
import { hiddenTarget } from "./ExternalLink";

// The host shown beside a link's label (null: the label is plainly where the link goes).
it.each<[string, string, string | null]>([
  ["https://docs.example/x", "https://docs.example/x", null],
  [" DOCS.example/x/ ", "https://docs.example/x", null],
  ["docs.example", "https://docs.example/", null],
  ["docs.example:8443", "https://docs.example:8443/", null],
  ["https://docs.example/x?a=1#f", "https://docs.example/x?a=1#f", null],
  ["https://docs.example/x?a=2", "https://docs.example/x?a=1", "docs.example"],
  ["https://docs.example/x#g", "https://docs.example/x#f", "docs.example"],
  ["https://docs.example/y", "https://docs.example/x", "docs.example"],
  ["ftp://docs.example/x", "https://docs.example/x", "docs.example"],
  // A colon further on is no scheme: the label is the host's page.
  ["docs.example/a:b", "https://docs.example/a:b", null],
  // The host's name alone stands for it on any port; another port written is another address.
  ["docs.example", "https://docs.example:8443/", null],
  ["docs.example:8443", "https://docs.example/", "docs.example"],
  ["docs .example", "https://docs.example/", "docs.example"],
  ["xn--caf-dma.example", "https://café.example/", null],
  ["café.example", "https://café.example/", "xn--caf-dma.example"],
  ["\u202edocs.example", "https://docs.example/", "docs.example"],
  // Characters that draw nothing are not read: the label reads as the host it is.
  ["docs\u200b.exam\u00adple", "https://docs.example/", null],
  // A mail address, with or without its scheme, written as its address reads once decoded.
  ["ops@example.com", "mailto:ops@example.com", null],
  ["MAILTO:ops@example.com", "mailto:ops@example.com", null],
  ["ops+x@example.com", "mailto:ops%2Bx@example.com", null],
  ["other@example.com", "mailto:ops@example.com", "ops@example.com"],
  ["%E0%A4%A@example.com", "mailto:%E0%A4%A@example.com", null],
  // An address with user information: the host is never what it seems.
  ["https://docs.example/", "https://user:pw@docs.example/", "docs.example"],
  ["https://ana@docs.example/", "https://ana@docs.example/", "docs.example"],
  ["docs.example", "not an address", "not an address"],
])("%j for %s shows %j beside it", (label, href, shown) => {
  expect(hiddenTarget(label, href)).toBe(shown);
});
