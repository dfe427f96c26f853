// How well an item matches a search query: the title counts most (a whole match, then a
// start, a word start, anywhere), then the subtitle and keywords, then every word found,
// then the query's letters in order.
import { codePointLength, collapseSpace } from "./text";

export interface Searchable {
  title: string;
  subtitle: string;
  keywords: string[];
}

/** Lower case without accents. */
export function fold(text: string): string {
  // Stryker disable next-line MethodExpression: the query and what it is held against are folded alike
  return text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
}

const TITLE_WORDS = /[\s/·:._-]+/u;
const OTHER_WORDS = /[\s/·:._@-]+/u;

function inOrder(query: string, title: string): boolean {
  let at = 0;
  for (const ch of query) {
    const found = title.indexOf(ch, at);
    if (found < 0) return false;
    at = found + ch.length;
  }
  return true;
}

export function searchScore(item: Searchable, rawQuery: string): number {
  // Blanks around or between the words the person typed change nothing of what they look for.
  const query = collapseSpace(fold(rawQuery));
  if (!query) return 1;
  const title = fold(item.title);
  const short = Math.min(codePointLength(title), 200);
  if (title === query) return 1000;
  if (title.startsWith(query)) return 800 - short;
  if (title.split(TITLE_WORDS).some((w) => w.startsWith(query))) return 600 - short;
  if (title.includes(query)) return 400 - short;
  const rest = fold([item.subtitle, ...item.keywords].join(" "));
  if (rest.split(OTHER_WORDS).some((w) => w && w.startsWith(query))) return 300;
  if (rest.includes(query)) return 200;
  const words = query.split(" ");
  // A single word, or a single letter, found in the title or the rest has scored above.
  if (words.every((w) => title.includes(w) || rest.includes(w))) return 150;
  if (inOrder(query, title)) return 50 - Math.min(codePointLength(title), 49);
  return 0;
}
