// A member's text is shown as text: nothing in it is markup. Web addresses become links that
// open in the person's browser through the opener, and only https ones.
import { Fragment } from "react";
import { ExternalLink } from "../../../ui/ExternalLink";

const URL_IN_TEXT = /\bhttps:\/\/[^\s<>"']+[^\s<>"'.,;:!?)\]}]/gi;

export interface TextPiece {
  text: string;
  url?: string;
}

/** The text cut into plain runs and https links. */
export function linkPieces(text: string): TextPiece[] {
  const out: TextPiece[] = [];
  let at = 0;
  for (const m of text.matchAll(URL_IN_TEXT)) {
    const start = m.index ?? 0;
    let url: string | null = null;
    try {
      url = new URL(m[0]).protocol === "https:" ? m[0] : null;
    } catch {
      url = null;
    }
    if (!url) continue;
    if (start > at) out.push({ text: text.slice(at, start) });
    out.push({ text: m[0], url });
    at = start + m[0].length;
  }
  if (at < text.length) out.push({ text: text.slice(at) });
  return out;
}

export function MessageText({ text }: { text: string }) {
  return (
    <>
      {linkPieces(text).map((piece, i) =>
        piece.url ? <ExternalLink key={i} href={piece.url} label={piece.text} /> : <Fragment key={i}>{piece.text}</Fragment>,
      )}
    </>
  );
}
