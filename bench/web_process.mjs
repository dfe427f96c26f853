// The web processes of the program a page benchmark drives. The harness starts the program
// itself (WebKitWebDriver only attaches to it), so they are found under the program, not under
// the driver. A reading that finds none throws: a benchmark that can't measure says so rather
// than printing 0.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";

function descendants(pid) {
  const rows = execFileSync("ps", ["-eo", "pid=,ppid=,comm="], { encoding: "utf8" })
    .trim()
    .split("\n")
    .map((l) => l.trim().split(/\s+/))
    .map(([p, pp, comm]) => ({ pid: Number(p), ppid: Number(pp), comm }));
  const out = [];
  const walk = (p) => rows.filter((r) => r.ppid === p).forEach((r) => (out.push(r), walk(r.pid)));
  walk(pid);
  return out;
}

// The program's process id: the one the harness started, else the driver's (a driver that
// started the program itself).
export function programPid(app) {
  const pid = app.program?.pid ?? app.driver?.pid;
  if (!pid) throw new Error("the benchmark has no program process to measure");
  return pid;
}

// Sums one field of /proc/<pid>/status (in KiB) over the program's web processes, in MiB.
function statusMiB(app, field) {
  const root = programPid(app);
  const web = descendants(root).filter((r) => r.comm.startsWith("WebKitWebProces"));
  let kib = 0;
  let read = 0;
  for (const r of web) {
    try {
      const value = new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync(`/proc/${r.pid}/status`, "utf8"))?.[1];
      if (value === undefined) continue;
      kib += Number(value);
      read += 1;
    } catch {
      // gone between ps and the read
    }
  }
  if (!read) throw new Error(`no web process found under the program (pid ${root}): its memory can't be measured`);
  return kib / 1024;
}

// What kind of memory a mapping of /proc/<pid>/smaps holds, by its name and permissions.
function kindOf(name, perms) {
  if (name === "[heap]") return "malloc heap";
  if (name.startsWith("[stack")) return "stacks";
  if (name.startsWith("[")) return "other";
  if (name === "") return perms.includes("x") ? "anonymous, executable (JIT)" : "anonymous";
  if (name.startsWith("/memfd:") || name.startsWith("/dev/") || name.startsWith("/SYSV")) return "shared buffers";
  if (/\.so(\.|$)/.test(name)) return "code and data of libraries";
  if (/\.(ttf|otf|ttc|pcf)(\.gz)?$/i.test(name)) return "fonts";
  return "other files";
}

/**
 * The resident memory of the program's web processes by kind, in MiB (summed over the processes,
 * from /proc/<pid>/smaps): the anonymous memory (the engine's and the allocator's heaps, the
 * JavaScript heap, JIT code), the shared buffers of drawing, and the pages of libraries and
 * fonts that the process has touched so far (they count in its resident memory too).
 */
export function webProcessKinds(app) {
  const kinds = {};
  const add = (k, kib) => (kinds[k] = (kinds[k] ?? 0) + kib / 1024);
  let read = 0;
  for (const pid of webProcessPids(app)) {
    let text;
    try {
      text = readFileSync(`/proc/${pid}/smaps`, "utf8");
    } catch {
      continue; // gone between ps and the read
    }
    read += 1;
    let kind = "other";
    for (const line of text.split("\n")) {
      const head = /^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+\s*(.*)$/.exec(line);
      if (head) {
        kind = kindOf(head[2].trim(), head[1]);
        continue;
      }
      const field = /^(Rss|Anonymous|Private_Dirty):\s+(\d+) kB/.exec(line);
      if (field?.[1] === "Rss") add(kind, Number(field[2]));
      if (field?.[1] === "Anonymous") add("(all anonymous)", Number(field[2]));
      if (field?.[1] === "Private_Dirty") add("(all private dirty)", Number(field[2]));
    }
  }
  if (!read) throw new Error(`no web process found under the program (pid ${programPid(app)}): its memory can't be measured`);
  return kinds;
}

/** The process ids of the program's web processes (throws when there is none). */
export function webProcessPids(app) {
  const root = programPid(app);
  const web = descendants(root).filter((r) => r.comm.startsWith("WebKitWebProces"));
  if (!web.length) throw new Error(`no web process found under the program (pid ${root})`);
  return web.map((r) => r.pid);
}

// Sums one field of /proc/<pid>/status (in KiB) over the program and every process under it (its
// web and network processes and any helper), in MiB.
function programStatusMiB(app, field) {
  const root = programPid(app);
  let kib = 0;
  let rootRead = false;
  for (const pid of [root, ...descendants(root).map((r) => r.pid)]) {
    try {
      const value = new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1];
      if (value === undefined) continue;
      kib += Number(value);
      if (pid === root) rootRead = true;
    } catch {
      // gone between ps and the read
    }
  }
  if (!rootRead) throw new Error(`the program (pid ${root}) is gone: its memory can't be measured`);
  return kib / 1024;
}

/** The resident memory of the program and every process under it now, in MiB. */
export const programMiB = (app) => programStatusMiB(app, "VmRSS");
/** The sum of each of the program's processes' peak resident memory so far, in MiB. */
export const programPeakMiB = (app) => programStatusMiB(app, "VmHWM");

/** Reads the program's memory until two readings two seconds apart are within 1 MiB, in MiB. */
export async function settledProgramMiB(app, read = programMiB) {
  let last = Infinity;
  for (let i = 0; i < 30; i++) {
    await new Promise((r) => setTimeout(r, 2000));
    const now = read(app);
    if (Math.abs(now - last) < 1) return now;
    last = now;
  }
  return last;
}

/** The resident memory of the program's web processes now, in MiB. */
export const webProcessMiB = (app) => statusMiB(app, "VmRSS");
/** The peak resident memory of the program's web processes so far, in MiB. */
export const webProcessPeakMiB = (app) => statusMiB(app, "VmHWM");

/**
 * The resident memory of the program's web processes now, in MiB, by where it lies: "heap" is
 * the C library's main heap, "anon" every other anonymous mapping (the engine's own allocators,
 * its JavaScript heap, other threads' heaps, stacks), "file" mapped files (fonts, libraries,
 * drawing buffers).
 */
export function webProcessRegionsMiB(app) {
  const kinds = webProcessKinds(app);
  const sum = (...names) => names.reduce((total, name) => total + (kinds[name] ?? 0), 0);
  return {
    heap: sum("malloc heap"),
    anon: sum("anonymous", "anonymous, executable (JIT)", "stacks", "other"),
    file: sum("shared buffers", "code and data of libraries", "fonts", "other files"),
  };
}

/**
 * The JavaScript heap after the engine's last logged collection (JSC_logGC=1), in MiB, or null.
 * The engine logs to the program's output (the harness starts the program itself).
 */
export function jsHeapMiB(app) {
  const ends = [...(app.program?.output() ?? app.driver.output()).matchAll(/=> (\d+(?:\.\d+)?)kb, p=/g)];
  return ends.length ? Number(ends.at(-1)[1]) / 1024 : null;
}

const TICKS_PER_S = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;

/** Processor time (user and system) the program and every process under it have used, in ms. */
export function programCpuMs(app) {
  const root = programPid(app);
  let ticks = 0;
  let read = 0;
  for (const pid of [root, ...descendants(root).map((r) => r.pid)]) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(")").at(-1).trim().split(/\s+/);
      ticks += Number(fields[11]) + Number(fields[12]);
      if (pid === root) read += 1;
    } catch {
      // gone between ps and the read
    }
  }
  if (!read) throw new Error(`the program (pid ${root}) is gone: its processor time can't be measured`);
  return (ticks * 1000) / TICKS_PER_S;
}
