/// <reference types="vitest/config" />
import { defineConfig } from "vite";

// The page runs under a policy that admits only hashed scripts from our own origin:
// no inline scripts, no eval, and every asset a file of its own.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  test: {
    environment: "node",
  },
});
