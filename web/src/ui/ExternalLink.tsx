// A link that opens in the person's browser through the opener and never hides where it goes:
// its tooltip names the address it opens, and a label that is itself an address shows the real
// one beside it when the two differ (text written by a model or a member can dress one address
// up as another).
import type { ReactNode } from "react";
import { useI18n } from "../i18n/i18n";
import { openExternal } from "../native";
import styles from "./ui.module.css";

const LOOKS_LIKE_ADDRESS = /^(?:[a-z][a-z0-9+.-]*:(?:\/\/)?)?[^\s/?#@]+(?:@[^\s/?#@]+)?\.[a-z0-9-]{2,}(?:[/?#:]\S*)?$/i;

/** The address a label shows, read as the browser would, or null when the label is no address. */
function labelAddress(label: string): URL | null {
  const text = label.trim();
  if (!LOOKS_LIKE_ADDRESS.test(text)) return null;
  try {
    return new URL(/^[a-z][a-z0-9+.-]*:/i.test(text) ? text : `https://${text}`);
  } catch {
    return null;
  }
}

/**
 * The real address to show beside a link's label: null when the label is no address or shows
 * the same place the link opens.
 */
export function hiddenTarget(label: string, href: string): string | null {
  const shown = labelAddress(label);
  if (!shown) return null;
  let target: URL;
  try {
    target = new URL(href);
  } catch {
    return href;
  }
  const same = (u: URL) => u.protocol + u.host + u.pathname.replace(/\/$/, "") + u.search + u.hash;
  return same(shown) === same(target) ? null : target.href;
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
