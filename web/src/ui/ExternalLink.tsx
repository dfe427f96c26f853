// A link that opens in the person's browser through the opener and never hides where it goes:
// its tooltip names the address it opens, and a label with anything in it that reads as an address
// shows the real one beside it when the two differ (text written by a model or a member can dress
// one address up as another, and hide the difference in words, quotes or invisible characters).
import type { ReactNode } from "react";
import { useI18n } from "../i18n/i18n";
import { openExternal } from "../native";
import styles from "./ui.module.css";

const LOOKS_LIKE_ADDRESS = /^(?:[a-z][a-z0-9+.-]*:(?:\/\/)?)?[^\s/?#@]+(?:@[^\s/?#@]+)?\.[a-z0-9-]{2,}(?:[/?#:]\S*)?$/i;
/** Characters that draw nothing or only turn the text around: they can split or reverse an address unseen. */
const INVISIBLE = /[\p{Default_Ignorable_Code_Point}\p{Bidi_Control}]/gu;
/** Full stops that read as the dot of an address (and that the browser takes as one in a host). */
const LOOKALIKE_DOT = /[\u3002\uff61]/g;
/** What ends a word that may be an address: spaces, angle brackets and quotes around it. */
const WORD_BREAK = /[\s<>"'`\u2018-\u201f\u00ab\u00bb\u2039\u203a\u300c-\u300f[\]{}|]+/u;
const SCHEME_START = /[a-z][a-z0-9+.-]*:\/\//i;
const MAIL_ADDRESS = /^[^\s/?#@:]+@[^\s/?#@]+$/;

/** The label as a person reads it: invisible and direction characters gone, lookalike dots plain. */
function readable(label: string): string {
  return label.normalize("NFKC").replace(INVISIBLE, "").replace(LOOKALIKE_DOT, ".");
}

/** A word without the parentheses and sentence marks around it; an address's own ")" stays. */
function unwrap(word: string): string {
  let text = word.replace(/^\(+/, "");
  for (;;) {
    const bare = text.replace(/[.,;:!?]+$/, "");
    const open = bare.split("(").length;
    if (!bare.endsWith(")") || bare.split(")").length <= open) return bare;
    text = bare.slice(0, -1);
  }
}

/**
 * Every address a label shows, read as the browser would; null stands for one that reads as an
 * address but is none the browser would open, which cannot be the link's target either.
 */
function labelAddresses(label: string): (URL | null)[] {
  const found: (URL | null)[] = [];
  for (const word of readable(label).split(WORD_BREAK)) {
    const at = word.search(SCHEME_START);
    const text = unwrap(at > 0 ? word.slice(at) : word);
    if (!LOOKS_LIKE_ADDRESS.test(text)) continue;
    const written = /^[a-z][a-z0-9+.-]*:/i.test(text) ? text : MAIL_ADDRESS.test(text) ? `mailto:${text}` : `https://${text}`;
    try {
      found.push(new URL(written));
    } catch {
      found.push(null);
    }
  }
  return found;
}

/**
 * The real address to show beside a link's label: null when nothing in the label reads as an
 * address, or everything that does shows the place the link opens.
 */
export function hiddenTarget(label: string, href: string): string | null {
  const shown = labelAddresses(label);
  if (shown.length === 0) return null;
  let target: URL;
  try {
    target = new URL(href);
  } catch {
    return href;
  }
  const same = (u: URL) => u.protocol + u.host + u.pathname.replace(/\/$/, "") + u.search + u.hash;
  return shown.every((u) => u !== null && same(u) === same(target)) ? null : target.href;
}

export function ExternalLink({
  href,
  label,
  className,
  children,
}: {
  href: string;
  /** The label as text, to compare with the address; the children are what is drawn. */
  label: string;
  className?: string;
  children?: ReactNode;
}) {
  const { t } = useI18n();
  const hidden = hiddenTarget(label, href);
  return (
    <a
      href={href}
      rel="noreferrer noopener"
      className={className}
      title={t("link.opens", { url: href })}
      onClick={(e) => {
        e.preventDefault();
        void openExternal(href).catch(() => {});
      }}
    >
      {children ?? label}
      {hidden !== null && <span className={styles.linkTarget}> ({hidden})</span>}
    </a>
  );
}
