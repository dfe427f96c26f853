// A link that opens in the person's browser through the opener and never hides where it goes:
// its tooltip names the address it opens, and a label that is not plainly that address shows the
// real host beside it. Text written by a model or a member can dress one address up as another in
// endless ways (lookalike letters and dots, invisible or turning characters, a host hidden behind
// user information), so the label is never searched for what reads as an address: only a label
// that is, in plain ASCII, the link's own address or host goes without the host beside it.
import type { ReactNode } from "react";
import { useI18n } from "../i18n/i18n";
import { openExternal } from "../native";
import styles from "./ui.module.css";

/** Characters that draw nothing: taken out before the label is compared. */
const INVISIBLE = /\p{Default_Ignorable_Code_Point}/gu;
/** Characters that turn the text around: a label with any reads otherwise than it is written. */
const TURNING = /\p{Bidi_Control}/u;
/** Printable ASCII without spaces. */
const PLAIN = /^[\x21-\x7e]+$/;

/** What the browser opens: scheme, host, port, path (a last "/" aside), query and fragment. */
const same = (u: URL) => u.protocol + u.host + u.pathname.replace(/\/$/, "") + u.search + u.hash;

function decoded(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** The real host of an address, as the browser reaches it (ASCII; an international one in its xn-- form); of a mail address, the address. */
function realHost(target: URL): string {
  return target.protocol === "mailto:" ? target.pathname : target.host;
}

/** Whether a label is plainly the address it opens: that address, or its host, in plain ASCII. */
function plainlyAddress(label: string, target: URL): boolean {
  if (TURNING.test(label)) return false;
  const text = label.replace(INVISIBLE, "").trim();
  if (!PLAIN.test(text)) return false;
  const lower = text.toLowerCase();
  if (target.protocol === "mailto:") {
    const address = decoded(target.pathname).toLowerCase();
    return lower === address || lower === `mailto:${address}`;
  }
  if (lower === target.hostname || lower === target.host) return true;
  // A disable comment above the catch is not read: this one holds until the restore below.
  // Stryker disable BlockStatement: a catch that gives nothing at all reads as not the address, as false does
  try {
    const written = new URL(/^[a-z][a-z0-9+.-]*:/i.test(text) ? text : `https://${text}`);
    return same(written) === same(target);
  } catch {
    return false;
  }
}

// Stryker restore BlockStatement

/**
 * The real host to show beside a link's label: null when the label is plainly the address the
 * link opens; always for an address with user information in it (its host is not what it shows).
 */
export function hiddenTarget(label: string, href: string): string | null {
  let target: URL;
  try {
    target = new URL(href);
  } catch {
    return href;
  }
  if (target.username || target.password) return realHost(target);
  return plainlyAddress(label, target) ? null : realHost(target);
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
