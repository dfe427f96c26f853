// A home folder of a run's own, for page benchmarks that start a fresh program each run: the
// program keeps what a person did (the page's stored state, the chats it used last, the sidebar)
// under its home, and a run started on the home of the one before would meet that instead of
// the state it means to measure. The program, its web processes and the keyring daemon read the
// folders from the environment when they start; `remove()` drops the folder after the run.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

export function freshHome(prefix = "vistrel-bench-home-") {
  const home = mkdtempSync(path.join(os.tmpdir(), prefix));
  for (const dir of [".local/share", ".config", ".cache"]) mkdirSync(path.join(home, dir), { recursive: true });
  Object.assign(process.env, {
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
  });
  const drop = () => rmSync(home, { recursive: true, force: true });
  // Also when the benchmark ends on an error that skips the run's own clean-up.
  process.once("exit", drop);
  const remove = () => {
    process.off("exit", drop);
    drop();
  };
  return { home, remove };
}
