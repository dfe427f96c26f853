import { defineConfig } from "vitest/config";

// Page tests: the test build in Chromium. They start a browser, so they run apart from the unit tests.
export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    testTimeout: 30_000,
    hookTimeout: 30_000,
    fileParallelism: false,
    // A loaded machine (the whole suite runs at once) makes pages slower; waits allow for that.
    expect: { poll: { timeout: 15_000, interval: 100 } },
  },
});
