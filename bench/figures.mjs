// What every Node benchmark prints beside its times: the median and range of run-by-run figures,
// the machine's load and processor time. The median of an even count is the middle value less
// kind to ours: the upper one where lower is better (times, ratios of times, memory added), the
// lower one where higher is better (calls a second), so a run never reports its kinder half.
// Benchmarks run an odd count where they can. For page code, the program's and its web
// processes' processor time comes from web_process.mjs.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";

export const MEDIAN_NOTE =
  "median: for an even count the upper middle value (the lower where more is better)";

/**
 * { median, min, max, count } of finite values; throws when a run has no figure. `better` says
 * which way is good: "lower" (the default) or "higher"; an even count takes the other middle.
 */
export function spread(values, what, better = "lower") {
  if (!values.length) throw new Error(`no runs of ${what} were measured`);
  if (values.some((v) => !Number.isFinite(v)))
    throw new Error(`${what} was not measured in every run`);
  const s = [...values].sort((a, b) => a - b);
  const middle =
    better === "higher"
      ? Math.floor((s.length - 1) / 2)
      : Math.floor(s.length / 2);
  return {
    median: s[middle],
    min: s[0],
    max: s.at(-1),
    count: s.length,
  };
}

/** The median of figures where lower is better (the upper middle of an even count). */
export const median = (values, what = "a figure") => spread(values, what).median;

export const spreadText = (s, digits = 2, suffix = "") =>
  `median ${s.median.toFixed(digits)}${suffix} (${s.min.toFixed(digits)}${suffix}–${s.max.toFixed(digits)}${suffix})`;

/** "load 1.2 1.0 0.9 on 8 cores", from /proc/loadavg. */
export function loadText() {
  const text = readFileSync("/proc/loadavg", "utf8")
    .split(" ")
    .slice(0, 3)
    .join(" ");
  return `load ${text} on ${cpus().length} cores`;
}

/**
 * Ours, the peer and their ratio run by run, each as the median and range; `better` as for
 * `spread` (the ratio is ours / peer either way).
 */
export function comparisonText(what, ours, peer, unit, digits = 2, better = "lower") {
  if (ours.length !== peer.length)
    throw new Error(
      `${what}: ours and the peer ran a different number of times`,
    );
  const ratios = ours.map((o, i) => o / peer[i]);
  const r = spread(ratios, `${what} (ratio)`, better);
  return (
    `${what}: ours ${spreadText(spread(ours, `${what} (ours)`, better), digits)} ${unit}, ` +
    `peer ${spreadText(spread(peer, `${what} (peer)`, better), digits)} ${unit}, ` +
    `ours / peer ${spreadText(r, r.min < 0.1 ? 4 : 2, "x")} over ${ratios.length} alternating runs`
  );
}

const TICKS_PER_S =
  Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) ||
  100;

/** User and system time a running process has used so far, in ms (from /proc/<pid>/stat). */
export function pidCpuMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8")
    .split(")")
    .at(-1)
    .trim()
    .split(/\s+/);
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / TICKS_PER_S;
}

/** This Node process's own user and system time so far, in ms. */
export function selfCpuMs() {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
}

/**
 * Processor time of a process's threads alive now, in ms at nanosecond resolution (from
 * /proc/<pid>/task/<tid>/schedstat): for short-lived processes, whose whole time is a tick or
 * two of /proc/<pid>/stat. Threads that already ended are not counted.
 */
export function liveThreadsCpuMs(pid) {
  let ns = 0;
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      ns += Number(
        readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "utf8").split(
          " ",
        )[0],
      );
    } catch {
      // ended between the listing and the read
    }
  }
  return ns / 1e6;
}
