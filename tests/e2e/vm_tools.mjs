// The recording stand-ins for the VM tool, the container tool, the cloud CLI and du
// (tests/lima/fakes) put on the program's PATH in a folder of the test's own: scenario files
// say how they answer, and every call they get is recorded in order.
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const fakes = path.join(here, "../lima/fakes");
export const TOOLS = ["limactl", "nerdctl", "az", "du", "_record.sh"];

// Makes the folder and puts it first on PATH (for the program started after this); `tools`
// are the stand-ins copied in now (more can be added later with `add`).
export function vmTools({ tools = TOOLS } = {}) {
  // Inside the run's own home (tests/e2e/run.sh removes it at the end in any case).
  const room = mkdtempSync(path.join(process.env.HOME || tmpdir(), "vm-tools-"));
  const bin = path.join(room, "bin");
  const fakeDir = path.join(room, "fake");
  mkdirSync(bin);
  const add = (tool) => {
    copyFileSync(path.join(fakes, tool), path.join(bin, tool));
    chmodSync(path.join(bin, tool), 0o755);
  };
  for (const tool of tools) add(tool);
  process.env.PATH = `${bin}:${process.env.PATH}`;
  process.env.FAKE_DIR = fakeDir;
  return {
    bin, fakeDir, add,
    // Forgets the calls and the scenario.
    reset() {
      rmSync(fakeDir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      mkdirSync(path.join(fakeDir, "scenario"), { recursive: true });
    },
    // How a tool answers: `key` + ".out", ".err", ".exit" or ".delay"; a call waits while
    // `key` + ".hold" is there (`forget` it to let the call go on).
    // Written beside and renamed into place: a call reading it as it changes sees the old answer
    // or the new one, never a half-written one.
    scenario(key, suffix, content) {
      mkdirSync(path.join(fakeDir, "scenario"), { recursive: true });
      const file = path.join(fakeDir, "scenario", key + suffix);
      writeFileSync(file + ".next", content);
      renameSync(file + ".next", file);
    },
    forget(key, suffix) {
      rmSync(path.join(fakeDir, "scenario", key + suffix), { force: true });
    },
    // The VMs the stand-in holds: created (even half-way) and not deleted since.
    vms() {
      const dir = path.join(fakeDir, "vms");
      return existsSync(dir) ? readdirSync(dir).sort() : [];
    },
    forgetVms() {
      rmSync(path.join(fakeDir, "vms"), { recursive: true, force: true });
    },
    // The recorded calls in order: {tool, args, limaHome}; a call is there once its tool's name is.
    calls() {
      const dir = path.join(fakeDir, "calls");
      if (!existsSync(dir)) return [];
      const recorded = readdirSync(dir).filter((name) => existsSync(path.join(dir, name, "tool")));
      return recorded.sort().map((name) => {
        const read = (f) => (existsSync(path.join(dir, name, f)) ? readFileSync(path.join(dir, name, f), "utf8") : "");
        const args = read("args");
        return { tool: read("tool"), args: args ? args.slice(0, -1).split("\0") : [], limaHome: read("lima_home"), stdin: read("stdin") };
      });
    },
    // The tools go first. A stand-in the program started just before it ended may still add to
    // the folder; what is left then goes with the run's home.
    remove() {
      rmSync(bin, { recursive: true, force: true });
      try {
        rmSync(room, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
      } catch (error) {
        console.warn(`vm tools: left ${room}: ${error.message}`);
      }
    },
  };
}
