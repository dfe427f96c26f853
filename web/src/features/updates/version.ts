/** Reads a version: leading "v" dropped, cut at "-" or "+", dot-separated decimal parts (unreadable: 0). */
export function versionParts(version: string): number[] {
  const core = version.trim().replace(/^v/i, "").split(/[-+]/)[0];
  return core.split(".").map((p) => (/^\d+$/.test(p) ? Number(p) : 0));
}

export function compareVersions(a: string, b: string): number {
  const pa = versionParts(a);
  const pb = versionParts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

/** An offered version is newer when it is given and the running one is unknown or lower. */
export function isNewer(offered: string | null | undefined, running: string | null | undefined): boolean {
  if (!offered) return false;
  return !running || compareVersions(offered, running) > 0;
}
