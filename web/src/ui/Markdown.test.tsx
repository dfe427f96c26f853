// @vitest-environment jsdom
// Untrusted text through the markdown renderer: never HTML, links only https and mailto through
// the opener, images never loaded.
import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setLocaleSetting } from "../i18n/i18n";
import { installFakeBridge, asBrowser } from "../test/setup";
import { decodeEntities, Markdown, PlainText, safeHref } from "./Markdown";
import styles from "./markdown.module.css";

afterEach(() => {
  cleanup();
  asBrowser();
});

describe("the markdown renderer", () => {
  it("shows raw HTML as the text it is and runs nothing", () => {
    const { container } = render(
      <Markdown
        text={"Hi <img src=x onerror=alert(1)> <b>bold</b>\n\n<script>alert(2)</script>\n\n<iframe src=https://evil.example></iframe>"}
      />,
    );
    expect(container.querySelector("img, script, iframe, b")).toBeNull();
    expect(container.textContent).toContain("<img src=x onerror=alert(1)>");
    expect(container.textContent).toContain("<script>alert(2)</script>");
    // A block of it reads as code, written as it was.
    expect(container.querySelector(`p.${styles.rawHtml}`)?.textContent).toBe("<script>alert(2)</script>");
  });

  it.each([
    ["https://example.com/a?b=1", "https://example.com/a?b=1"],
    ["mailto:ops@example.com", "mailto:ops@example.com"],
    ["http://example.com", null],
    ["javascript:alert(1)", null],
    [" JavaScript:alert(1)", null],
    ["data:text/html,<b>x</b>", null],
    ["/relative", null],
    ["vistrel://localhost/index.html", null],
  ])("a link to %s", (href, safe) => {
    expect(safeHref(href)).toBe(safe);
  });

  it("opens a safe link through the opener and renders an unsafe one as its text", () => {
    const bridge = installFakeBridge();
    bridge.plugin("plugin:opener|open_url", () => null);
    const { container } = render(
      <Markdown text={"[docs](https://docs.example/x) and [bad](javascript:alert(1)) and <https://auto.example>"} />,
    );
    const links = [...container.querySelectorAll("a")];
    expect(links.map((a) => a.getAttribute("href"))).toEqual(["https://docs.example/x", "https://auto.example/"]);
    expect(container.textContent).toContain("bad");
    fireEvent.click(links[0]);
    expect(bridge.callsOf("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: "https://docs.example/x" }]);
  });

  // The label is plainly the link's address or host, in ASCII once invisible characters are out,
  // or the real host is shown beside it: the fourth column is that host (null: nothing beside).
  it.each<[string, string, string, string | null]>([
    [
      "an address label hiding another host",
      "[https://app.merovant.com/billing](https://app.merovant.com.evil.example/billing)",
      "https://app.merovant.com.evil.example/billing",
      "app.merovant.com.evil.example",
    ],
    [
      "a bare host label",
      "[app.merovant.com](https://app.merovant.com.evil.example/)",
      "https://app.merovant.com.evil.example/",
      "app.merovant.com.evil.example",
    ],
    ["an emphasised address label", "[**https://a.example/pay**](https://b.example/pay)", "https://b.example/pay", "b.example"],
    ["a mail address label", "[ops@example.com](mailto:ops@evil.example)", "mailto:ops@evil.example", "ops@evil.example"],
    ["an address label that is the target", "[https://docs.example/x/](https://docs.example/x)", "https://docs.example/x", null],
    ["a host label of the target", "[docs.example](https://docs.example)", "https://docs.example/", null],
    ["a host label of the target, part of it emphasised", "[***docs***.*example*](https://docs.example)", "https://docs.example/", null],
    [
      "a host label of the target written with a character reference",
      "[docs&#46;example](https://docs.example)",
      "https://docs.example/",
      null,
    ],
    ["an emphasised host label of another host", "[**docs**.example](https://evil.example)", "https://evil.example/", "evil.example"],
    [
      "a host label of a page on the target's host",
      "[Docs.Example](https://docs.example/guide?x=1)",
      "https://docs.example/guide?x=1",
      null,
    ],
    ["words", "[the billing page](https://app.merovant.com/billing)", "https://app.merovant.com/billing", "app.merovant.com"],
    [
      "an address among words",
      "[Pay at https://app.merovant.com/billing today](https://app.merovant.com.evil.example/billing)",
      "https://app.merovant.com.evil.example/billing",
      "app.merovant.com.evil.example",
    ],
    [
      "an address among words that is the target",
      "[Pay at docs.example/x, today](https://docs.example/x)",
      "https://docs.example/x",
      "docs.example",
    ],
    ["a host split by a zero-width space", "[app.merovant.c\u200bom](https://evil.example/)", "https://evil.example/", "evil.example"],
    [
      "a host turned by a right-to-left override",
      "[Pay app.merovant.c\u202emo](https://evil.example/)",
      "https://evil.example/",
      "evil.example",
    ],
    ["a host with one-dot leaders", "[app\u2024merovant\u2024com](https://evil.example/)", "https://evil.example/", "evil.example"],
    ["a host with ideographic full stops", "[app\u3002merovant\u3002com](https://evil.example/)", "https://evil.example/", "evil.example"],
    [
      "a host with ideographic full stops that is the target",
      "[docs\u3002example](https://docs.example)",
      "https://docs.example/",
      "docs.example",
    ],
    ["a host in quotes", "[\u201capp.merovant.com\u201d](https://evil.example/)", "https://evil.example/", "evil.example"],
    ["a host in angle brackets", "[&lt;app.merovant.com&gt;](https://evil.example/)", "https://evil.example/", "evil.example"],
    [
      "an address glued to a word",
      "[Billing:https://app.merovant.com/billing](https://evil.example/billing)",
      "https://evil.example/billing",
      "evil.example",
    ],
    [
      "an address in parentheses that is the target",
      "[the guide (docs.example/x)](https://docs.example/x)",
      "https://docs.example/x",
      "docs.example",
    ],
    [
      "an address the browser cannot open",
      "[https://app.merovant.com:443443/billing](https://evil.example/billing)",
      "https://evil.example/billing",
      "evil.example",
    ],
    [
      "a mail address among words that is the target",
      "[write to ops@example.com](mailto:ops@example.com)",
      "mailto:ops@example.com",
      "ops@example.com",
    ],
    // Lookalike letters, dots and colons, blank signs, user information, international hosts.
    [
      "a Greek omicron in the top-level domain",
      "[https://app.merovant.c\u03bfm/billing](https://app.merovant.c\u03bfm/billing)",
      "https://app.merovant.xn--cm-jbc/billing",
      "app.merovant.xn--cm-jbc",
    ],
    ["a Cyrillic es in the top-level domain", "[app.merovant.\u0441om](https://evil.example/)", "https://evil.example/", "evil.example"],
    ["a Lisu tone mark for a dot", "[app\ua4f8merovant\ua4f8com](https://evil.example/)", "https://evil.example/", "evil.example"],
    [
      "an Arabic full stop for a dot",
      "[app\u06d4merovant\u06d4com/billing](https://evil.example/billing)",
      "https://evil.example/billing",
      "evil.example",
    ],
    [
      "a modifier letter colon for the colon",
      "[https\ua789//app.merovant.com/billing](https://evil.example/billing)",
      "https://evil.example/billing",
      "evil.example",
    ],
    [
      "a braille blank beside the address",
      "[\u2800app.merovant.com\u2800](https://evil.example/)",
      "https://evil.example/",
      "evil.example",
    ],
    [
      "a braille blank inside the address",
      "[https://app.merovant.com\u2800/billing](https://evil.example/billing)",
      "https://evil.example/billing",
      "evil.example",
    ],
    [
      "user information dressed as the host",
      "[https://app.merovant.com@evil.example](https://app.merovant.com@evil.example)",
      "https://app.merovant.com@evil.example/",
      "evil.example",
    ],
    [
      "user information dressed as the host in a bare address",
      "Pay at https://app.merovant.com@evil.example/billing today",
      "https://app.merovant.com@evil.example/billing",
      "evil.example",
    ],
    [
      "an international lookalike host",
      "[https://\u0430pp.merovant.com/billing](https://\u0430pp.merovant.com/billing)",
      "https://xn--pp-6kc.merovant.com/billing",
      "xn--pp-6kc.merovant.com",
    ],
    [
      "a combining dot in the domain",
      "[https://app.merovan\u0323t.com](https://app.merovan\u0323t.com)",
      "https://app.xn--merovat-u13c.com/",
      "app.xn--merovat-u13c.com",
    ],
    // Beside them: labels that are the address, and ones that only seem to be.
    [
      "a host in its xn-- form that is the target",
      "[https://xn--80ak6aa92e.com/](https://xn--80ak6aa92e.com)",
      "https://xn--80ak6aa92e.com/",
      null,
    ],
    [
      "an address label in other case that is the target",
      "[HTTPS://Docs.Example/x/](https://docs.example/x)",
      "https://docs.example/x",
      null,
    ],
    [
      "a host label with a zero-width space that is the target",
      "[docs\u200b.example](https://docs.example)",
      "https://docs.example/",
      null,
    ],
    ["a mail address label that is the target", "[OPS@example.com](mailto:ops@example.com)", "mailto:ops@example.com", null],
    ["an autolink that is the target", "<https://docs.example/x>", "https://docs.example/x", null],
    [
      "a host turned round into the target's",
      "[\u202emoc.tnavorem.ppa](https://moc.tnavorem.ppa/)",
      "https://moc.tnavorem.ppa/",
      "moc.tnavorem.ppa",
    ],
    ["an address label on another scheme", "[http://docs.example/x](https://docs.example/x)", "https://docs.example/x", "docs.example"],
    ["a host label of another port", "[docs.example:8443](https://docs.example/)", "https://docs.example/", "docs.example"],
    ["a host label wrapped by a line break", "[docs  \n.example](https://docs.example)", "https://docs.example/", null],
    ["an image label", "[![chart](https://cdn.example/c.png)](https://docs.example/)", "https://docs.example/", "docs.example"],
  ])("a link with %s names its target", (_n, text, target, shown) => {
    setLocaleSetting("en");
    const { container } = render(<Markdown text={text} />);
    const link = container.querySelector("a")!;
    expect(link.getAttribute("title")).toBe(`Opens ${target} in your browser`);
    if (shown === null) expect(link.textContent).not.toMatch(/ \(\S*\)$/);
    else expect(link.textContent!.endsWith(` (${shown})`)).toBe(true);
  });

  it("never loads an image: it becomes a link to open it in the browser", () => {
    const { container } = render(<Markdown text={"![chart](https://cdn.example/c.png) ![local](file:///etc/passwd)"} />);
    expect(container.querySelector("img")).toBeNull();
    expect([...container.querySelectorAll("a")].map((a) => [a.textContent, a.getAttribute("href")])).toEqual([
      ["🖼 chart (cdn.example)", "https://cdn.example/c.png"],
    ]);
    expect(container.textContent).toContain("🖼 local");
  });

  it("renders the usual markdown: emphasis, code, lists, tables, quotes", () => {
    const { container } = render(
      <Markdown
        text={
          "# Title\n\n**b** _i_ ~~d~~ `c&lt;`\n\n1. one\n2. two\n\n- [x] done\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n> quoted\n\n```\ncode <b>\n```"
        }
      />,
    );
    expect(container.querySelector("h3")?.textContent).toBe("Title");
    expect(container.querySelector("strong")?.textContent).toBe("b");
    expect(container.querySelector("code")?.textContent).toBe("c<");
    expect(container.querySelectorAll("ol li")).toHaveLength(2);
    expect(container.querySelector("ul li")?.textContent).toBe("☑ done");
    expect(container.querySelectorAll("td")).toHaveLength(2);
    expect(container.querySelector("blockquote")?.textContent).toBe("quoted");
    expect(container.querySelector("pre")?.textContent).toBe("code <b>");
  });

  // What is drawn, its attributes aside: each piece as its element, the texts' references read.
  it.each<[string, string, string]>([
    ["a line break, escapes, emphasis, deletion", "a  \nb \\*x\\* _i_ ~~d~~ &amp;", "<p>a<br>b *x* <em>i</em> <del>d</del> &amp;</p>"],
    ["a rule between paragraphs", "one\n\n***\n\ntwo", "<p>one</p><hr><p>two</p>"],
    ["a link's definition, which draws nothing", "[ref]: https://x.example\n\ntext", "<p>text</p>"],
    [
      "a task list",
      "- [ ] todo\n- [x] **done** &lt;",
      "<ul><li>☐ <span>todo</span></li><li>☑ <span><strong>done</strong> &lt;</span></li></ul>",
    ],
    ["a task list spaced out", "- [x] a\n\n  b\n- [ ] c", "<ul><li><p>☑ a</p><p>b</p></li><li><p>☐ c</p></li></ul>"],
    [
      "a table",
      "| a | **b** |\n|---|---|\n| 1 | `2` |",
      "<div><table><thead><tr><th>a</th><th><strong>b</strong></th></tr></thead><tbody><tr><td>1</td><td><code>2</code></td></tr></tbody></table></div>",
    ],
    ["an image without a description", "![](https://cdn.example/c.png)", "<p><a>🖼 image<span> (cdn.example)</span></a></p>"],
  ])("draws %s", (_name, text, html) => {
    const errors = vi.spyOn(console, "error");
    try {
      const { container } = render(<Markdown text={text} />);
      expect(container.firstElementChild!.innerHTML.replace(/ [a-z-]+="[^"]*"/gi, "")).toBe(html);
      // React finds nothing to warn about: every piece is keyed apart from its siblings.
      expect(errors).not.toHaveBeenCalled();
    } finally {
      errors.mockRestore();
    }
  });

  it("draws the new text when it changes, as a reply streams in", () => {
    const { container, rerender } = render(<Markdown text={"- one"} />);
    rerender(<Markdown text={"- one\n- two"} />);
    expect([...container.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["one", "two"]);
  });

  it("shows plain text as it is, its line breaks kept", () => {
    const { container } = render(<PlainText text={"a\n**b** <i>c</i>"} />);
    expect(container.innerHTML.replace(/ [a-z-]+="[^"]*"/gi, "")).toBe("<p>a\n**b** &lt;i&gt;c&lt;/i&gt;</p>");
  });

  it.each<[string, string]>([
    ["&AMP; &Lt; &QUOT; &apos;&nbsp;", "& < \" '\u00a0"],
    ["&#X41;&#x42;&#67;", "ABC"],
    // The last character there is, the edges of the surrogates, and one past them all.
    ["&#x10FFFF;&#1114111;", "\u{10FFFF}\u{10FFFF}"],
    ["&#x110000;&#1114112;", "\ufffd\ufffd"],
    ["&#xD7FF;&#xE000;&#xDFFF;&#55296;", "\ud7ff\ue000\ufffd\ufffd"],
    ["&#1;", "\u0001"],
    // What is no reference stays as it was written.
    ["&bogus; &#x1234567; &#12345678; &#; & amp;", "&bogus; &#x1234567; &#12345678; &#; & amp;"],
  ])("reads the references in %j", (text, read) => {
    expect(decodeEntities(text)).toBe(read);
  });

  it("keeps the headings below the view's own and an ordered list's first number", () => {
    const { container } = render(<Markdown text={"# one\n\n## two\n\n### three\n\n#### four\n\n3. c\n4. d\n\ntext\n\n1. a"} />);
    expect([...container.querySelectorAll("h3, h4, h5")].map((h) => `${h.tagName}:${h.textContent}`)).toEqual([
      "H3:one",
      "H3:two",
      "H4:three",
      "H5:four",
    ]);
    expect([...container.querySelectorAll("ol")].map((ol) => ol.getAttribute("start"))).toEqual(["3", null]);
  });

  it("reads character references, and refuses ones that are no character", () => {
    expect(decodeEntities("a &amp; b &lt;&#65;&#x42;&copy; &#xD800; &#0;")).toBe("a & b <AB&copy; \ufffd \ufffd");
  });
});
