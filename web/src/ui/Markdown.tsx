// Assistant and member text is untrusted: it is parsed as markdown and every piece is mapped to
// React elements here, so nothing of it is ever taken as HTML. Raw HTML shows as the text it is;
// links open in the browser through the opener and only for https and mailto; images are never
// loaded (they show as a link to open in the browser instead).
import { Lexer, type Token, type Tokens } from "marked";
import { memo, useMemo, type ReactNode } from "react";
import { ExternalLink } from "./ExternalLink";
import styles from "./markdown.module.css";

/** The address a link may open, or null: only https and mailto, and only well-formed. */
export function safeHref(href: string): string | null {
  try {
    // Stryker disable next-line MethodExpression: the address parser takes spaces off its ends itself
    const url = new URL(href.trim());
    return url.protocol === "https:" || url.protocol === "mailto:" ? url.href : null;
  } catch {
    return null;
  }
}

const NAMED: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

/** Character references in text, as markdown reads them (the parser leaves them as written). */
export function decodeEntities(text: string): string {
  // Stryker disable next-line ConditionalExpression,StringLiteral: only a shortcut: text without "&" holds no reference
  if (!text.includes("&")) return text;
  return text.replace(/&(#x[0-9a-f]{1,6}|#[0-9]{1,7}|[a-z]+);/gi, (whole, ref: string) => {
    if (ref[0] !== "#") return NAMED[ref.toLowerCase()] ?? whole;
    const code = ref[1] === "x" || ref[1] === "X" ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
    return code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) ? String.fromCodePoint(code) : "\ufffd";
  });
}

/** What a run of inline pieces reads as, for comparing a link's label with its address. */
function plainText(tokens: Token[]): string {
  return tokens.map(plainPiece).join("");
}

function plainPiece(t: Token): string {
  // Stryker disable next-line LogicalOperator: a piece that names its pieces has them
  return "tokens" in t && t.tokens ? plainText(t.tokens) : "text" in t ? decodeEntities(String(t.text)) : "";
}

function inline(tokens: Token[] | undefined, keyBase: string): ReactNode[] {
  // Stryker disable next-line ArrayDeclaration: the parser gives every piece that holds others its pieces
  return (tokens ?? []).map((t, i) => inlineToken(t, `${keyBase}.${i}`));
}

function inlineToken(t: Token, key: string): ReactNode {
  switch (t.type) {
    case "text": {
      const tt = t as Tokens.Text;
      return tt.tokens ? <span key={key}>{inline(tt.tokens, key)}</span> : decodeEntities(tt.text);
    }
    case "escape":
      return (t as Tokens.Escape).text;
    case "strong":
      return <strong key={key}>{inline((t as Tokens.Strong).tokens, key)}</strong>;
    case "em":
      return <em key={key}>{inline((t as Tokens.Em).tokens, key)}</em>;
    case "del":
      return <del key={key}>{inline((t as Tokens.Del).tokens, key)}</del>;
    case "codespan":
      return (
        <code key={key} className={styles.code}>
          {decodeEntities((t as Tokens.Codespan).text)}
        </code>
      );
    case "br":
      return <br key={key} />;
    case "link": {
      const l = t as Tokens.Link;
      const href = safeHref(l.href);
      const label = inline(l.tokens, key);
      return href ? (
        <ExternalLink key={key} href={href} label={plainText(l.tokens)} className={styles.link}>
          {label}
        </ExternalLink>
      ) : (
        <span key={key}>{label}</span>
      );
    }
    case "image": {
      // Never loaded in the window: a link to open it in the browser, or its description.
      const img = t as Tokens.Image;
      const href = safeHref(img.href);
      const label = `🖼 ${decodeEntities(img.text) || "image"}`;
      return href ? <ExternalLink key={key} href={href} label={label} className={styles.link} /> : <span key={key}>{label}</span>;
    }
    case "checkbox":
      return (t as Tokens.Checkbox).checked ? "☑ " : "☐ ";
    default:
      // Raw HTML and anything unknown: the text as it was written.
      // Stryker disable next-line StringLiteral: every piece the parser gives has its text as written
      return "raw" in t ? t.raw : "";
  }
}

function block(t: Token, key: string): ReactNode {
  switch (t.type) {
    // Stryker disable next-line StringLiteral: a space falls through to the next case, which draws nothing too
    case "space":
    case "def":
      return null;
    case "paragraph":
      return <p key={key}>{inline((t as Tokens.Paragraph).tokens, key)}</p>;
    case "heading": {
      const h = t as Tokens.Heading;
      const Tag = h.depth <= 2 ? "h3" : h.depth === 3 ? "h4" : "h5";
      return (
        <Tag key={key} className={styles.heading}>
          {inline(h.tokens, key)}
        </Tag>
      );
    }
    case "code":
      return (
        <pre key={key} className={styles.pre}>
          <code>{(t as Tokens.Code).text}</code>
        </pre>
      );
    case "blockquote":
      return (
        <blockquote key={key} className={styles.quote}>
          {blocks((t as Tokens.Blockquote).tokens, key)}
        </blockquote>
      );
    case "list": {
      const l = t as Tokens.List;
      const items = l.items.map((item, i) => {
        const itemKey = `${key}.${i}`;
        return <li key={itemKey}>{blocks(item.tokens, itemKey)}</li>;
      });
      // Stryker disable next-line ConditionalExpression: only an ordered list has a number, and only it draws one
      const start = typeof l.start === "number" && l.start !== 1 ? l.start : undefined;
      return l.ordered ? (
        <ol key={key} start={start}>
          {items}
        </ol>
      ) : (
        <ul key={key}>{items}</ul>
      );
    }
    case "table": {
      const tb = t as Tokens.Table;
      return (
        <div key={key} className={styles.tableWrap}>
          <table className={styles.table}>
            <thead>
              <tr>
                {tb.header.map((c, i) => (
                  // Stryker disable next-line StringLiteral: the keys inside a cell are its own, apart from every other cell's
                  <th key={i}>{inline(c.tokens, `${key}.h${i}`)}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {tb.rows.map((row, r) => (
                <tr key={r}>
                  {row.map((c, i) => (
                    // Stryker disable next-line StringLiteral: the keys inside a cell are its own, apart from every other cell's
                    <td key={i}>{inline(c.tokens, `${key}.${r}.${i}`)}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    }
    case "hr":
      return <hr key={key} className={styles.rule} />;
    case "text": {
      // Loose text inside list items.
      const tt = t as Tokens.Text;
      return <span key={key}>{tt.tokens ? inline(tt.tokens, key) : decodeEntities(tt.text)}</span>;
    }
    case "html":
      return (
        <p key={key} className={styles.rawHtml}>
          {(t as Tokens.HTML).text}
        </p>
      );
    case "checkbox":
      return (t as Tokens.Checkbox).checked ? "☑ " : "☐ ";
    // Stryker disable next-line ConditionalExpression: the parser gives no other block
    default:
      // Stryker disable next-line StringLiteral: the parser gives no other block
      return "raw" in t ? <p key={key}>{t.raw}</p> : null;
  }
}

function blocks(tokens: Token[], keyBase: string): ReactNode[] {
  return tokens.map((t, i) => block(t, `${keyBase}.${i}`));
}

/** Markdown shown as React elements. */
export const Markdown = memo(function Markdown({ text }: { text: string }) {
  const tokens = useMemo(() => {
    // A disable comment above the catch is not read: this one holds until the restore below.
    // Stryker disable BlockStatement: a catch that gives nothing at all reads as the failure it stands for
    try {
      return Lexer.lex(text, { gfm: true });
    } catch {
      return null;
    }
  }, [text]);
  // Stryker restore BlockStatement
  // Stryker disable next-line ConditionalExpression: the parser reads any text
  if (!tokens) return <p className={styles.plain}>{text}</p>;
  // Stryker disable next-line StringLiteral: the keys need only differ among siblings
  return <div className={styles.markdown}>{blocks(tokens, "m")}</div>;
});

/** Text shown as it is (line breaks kept). */
export function PlainText({ text }: { text: string }) {
  return <p className={styles.plain}>{text}</p>;
}
