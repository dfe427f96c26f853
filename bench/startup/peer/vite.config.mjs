// Built by bench_startup.py in a copy whose node_modules is the web interface's, with the same
// build options the web interface uses, so only the app differs.
import { defineConfig } from "vite";

export default defineConfig({
  esbuild: { jsx: "automatic" },
  build: { outDir: "dist", emptyOutDir: true, assetsInlineLimit: 0, modulePreload: { polyfill: false }, target: "es2022" },
});
