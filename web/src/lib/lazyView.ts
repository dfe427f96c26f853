// A view loaded when first shown (React's `lazy`) that can also be loaded ahead: before the
// person opens it, or by a test before it looks.
import { lazy, type ComponentType, type LazyExoticComponent } from "react";

export type LazyView<P = object> = LazyExoticComponent<ComponentType<P>> & {
  /** Loads the view's module; the same promise every time. */
  load(): Promise<unknown>;
};

export function lazyView<P = object>(load: () => Promise<{ default: ComponentType<P> }>): LazyView<P> {
  let loading: Promise<{ default: ComponentType<P> }> | null = null;
  const once = () => (loading ??= load());
  return Object.assign(lazy(once), { load: once });
}
