// Work that waits until the page is idle: what a screen does not need to show.
/** Runs `fn` once the page is idle (or after `timeoutMs`, if it never is). Answers its cancel. */
export function whenIdle(fn: () => void, timeoutMs = 2_000): () => void {
  const idle = typeof requestIdleCallback === "function";
  const id = idle ? requestIdleCallback(() => fn(), { timeout: timeoutMs }) : window.setTimeout(fn, 50);
  return () => (idle ? cancelIdleCallback(id) : clearTimeout(id));
}
