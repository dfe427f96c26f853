// The platform's formatters, made once per language and options. A formatter is costly to make:
// each holds the platform's own formatter, which the page's collector does not count and frees
// late, so making one for every message drawn grew the page by tens of megabytes while a chat
// loaded. A handful are in use at a time; past 64 of a kind the kept ones are let go.
const KEPT = 64;

type Formatter<O> = new (locale: string, options?: O) => object;
const kept = new Map<Formatter<never>, Map<string, object>>();

/** The formatter of this kind for `locale` and `options`, kept for the next caller. */
export function intlFormat<O, F extends object>(make: new (locale: string, options?: O) => F, locale: string, options?: O): F {
  let formats = kept.get(make as Formatter<never>);
  if (!formats) kept.set(make as Formatter<never>, (formats = new Map()));
  // Stryker disable next-line ConditionalExpression: without options the longer key is as distinct
  const key = options === undefined ? locale : `${locale}\u0000${JSON.stringify(options)}`;
  let format = formats.get(key) as F | undefined;
  if (!format) {
    if (formats.size >= KEPT) formats.clear();
    format = new make(locale, options);
    formats.set(key, format);
  }
  return format;
}
