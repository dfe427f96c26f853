// The navigation target and the program's link form "merovant-vistrel://open/{kind}/{id}".
import { product } from "../../config/services";
import { TARGET_KINDS, type OpenTarget, type TargetKind } from "../../session/places";
import { LINK_SECTIONS } from "./linkSections";

const ID_FORM = /^[A-Za-z0-9][A-Za-z0-9_.:@-]{0,127}$/;

/** A target from a kind and an id, or null when either is not one a target may have. */
export function toOpenTarget(kind: string, id: string): OpenTarget | null {
  const k = kind.trim().toLowerCase();
  const target = TARGET_KINDS.find((t): t is TargetKind => t === k);
  if (!target) return null;
  const trimmed = id.trim();
  if (!ID_FORM.test(trimmed)) return null;
  if (target !== "section") return { kind: target, id: trimmed };
  const section = LINK_SECTIONS.find((s) => s === trimmed.toLowerCase());
  return section ? { kind: "section", id: section } : null;
}

// The scheme and host are matched without regard to case; the id runs to the next "/", "?" or "#".
const escaped = product.deepLinkScheme.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const LINK_FORM = new RegExp(`^${escaped}://open/([A-Za-z]+)/([^/?#]+)/?(?:[?#].*)?$`, "is");

/** The target of a link, or null when the text is not a link of ours that opens something. */
export function parseOpenLink(text: string): OpenTarget | null {
  const m = LINK_FORM.exec(text.trim());
  if (!m) return null;
  let id: string;
  try {
    id = decodeURIComponent(m[2]);
  } catch {
    return null; // a malformed escape opens nothing
  }
  return toOpenTarget(m[1], id);
}

/** The link that opens a target. */
export function openLinkFor(target: OpenTarget): string {
  return `${product.deepLinkScheme}://open/${target.kind}/${encodeURIComponent(target.id)}`;
}
