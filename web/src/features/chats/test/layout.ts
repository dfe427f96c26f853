// The page has no layout in tests: a message list's viewport and rows get a size while a test
// runs, so the list draws what a window would.
import { afterEach, beforeEach } from "vitest";

const sizes = { clientHeight: 600, clientWidth: 800, offsetHeight: 40, offsetWidth: 800 };

/** Gives the lists of the calling test file a window's size before each test, and takes it back after. */
export function sizedMessageLists(): void {
  const own = Object.fromEntries(Object.keys(sizes).map((name) => [name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name)]));
  beforeEach(() => {
    for (const [name, value] of Object.entries(sizes)) {
      Object.defineProperty(HTMLElement.prototype, name, {
        configurable: true,
        get(this: HTMLElement) {
          return name.startsWith("client") && this.getAttribute("role") !== "log" ? 0 : value;
        },
      });
    }
  });
  afterEach(() => {
    for (const [name, descriptor] of Object.entries(own)) {
      if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor);
      else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
    }
  });
}
