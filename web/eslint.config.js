// Lint: the TypeScript and JavaScript recommendations and React's rules of hooks, over the
// page's sources, its tests and its scripts.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig } from "eslint/config";
import tseslint from "typescript-eslint";

export default defineConfig([
  { ignores: ["dist/", "dist-test/", "node_modules/", "reports/", ".stryker-tmp/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    rules: {
      // It flags a variable set before a try and again inside it, a pattern the code uses on purpose.
      "no-useless-assignment": "off",
      // Names starting with "_" are unused on purpose (table columns, ignored parameters).
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none" }],
    },
  },
  {
    // Test doubles take whatever the code under test hands them.
    files: ["src/test/**", "**/*.test.{ts,tsx}", "e2e/**"],
    rules: { "@typescript-eslint/no-explicit-any": "off" },
  },
  {
    // Node scripts (the page check, fixture makers).
    files: ["**/*.mjs"],
    languageOptions: { globals: { process: "readonly", console: "readonly", URL: "readonly", Buffer: "readonly" } },
  },
]);
