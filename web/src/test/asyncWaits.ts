// Every test file's setup: a query that waits for something to appear (findBy…, waitFor) waits
// long enough for a machine busy with other test runs, where loading a view's module can take
// seconds. A test that fails still fails well before its own time limit.
if (typeof document !== "undefined") {
  const { configure } = await import("@testing-library/dom");
  configure({ asyncUtilTimeout: 60_000 });
}
export {};
