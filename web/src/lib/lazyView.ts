// A view loaded when first shown (React's `lazy`) that can also be loaded ahead: before the
// person opens it, or by a test before it looks. A view whose module is already here draws in
// the same render instead of suspending once.
import { createElement, lazy, useState, type ComponentType } from "react";

export type LazyView<P = object> = ComponentType<P> & {
  /** Loads the view's module; the same promise every time. */
  load(): Promise<unknown>;
};

export function lazyView<P extends object = object>(load: () => Promise<{ default: ComponentType<P> }>): LazyView<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<{ default: ComponentType<P> }> | null = null;
  const once = () =>
    (loading ??= load().then((module) => {
      loaded = module.default;
      return module;
    }));
  const Lazy = lazy(once);
  // Each drawn view keeps the type it started with: switching would remount what it shows.
  const View = (props: P) => createElement(useState(() => loaded ?? Lazy)[0], props);
  return Object.assign(View, { load: once });
}
