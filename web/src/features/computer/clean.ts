// What the page shows of the VM and runner tools' own words: failures, the busy label and the
// progress lines are cleaned before display, so the person reads what happens on this computer
// and not the names of the tools and cloud hosts behind it.

/** Hosts of the image registry and of its storage and front door: words holding them go. */
export const CLOUD_DOMAINS = ["azurecr.io", "blob.core.windows.net", "azurefd.net"];

export const holdsCloudDomain = (word: string) => {
  const lower = word.toLowerCase();
  return CLOUD_DOMAINS.some((d) => lower.includes(d));
};

const BLANKS = /[ \t]{2,}/g;

export function cleanDisplayText(raw: string): string {
  let out = raw
    .split(/(\s+)/)
    .filter((part) => !part || /^\s+$/.test(part) || !holdsCloudDomain(part))
    .join("");
  out = out.replace(/\b(?:limactl|lima)\b/gi, "VM support");
  out = out.replace(/private registry/gi, "registry");
  out = out.replace(/\b(?:your |the )?Keychain\b/g, "this computer");
  out = out.replace(/[ \t]*\([ \t]*Forgel[ \t]*\)/g, "").replace(/\bForgel\b/g, "");
  out = out.replace(/(^|\s)for now\b/gi, "$1");
  out = out
    .replace(BLANKS, " ")
    .replace(/\([ \t]+/g, "(")
    .replace(/[ \t]+([.,;:)])/g, "$1");
  return out.trim();
}

/** The version of VM support as the page names it: the tool's words taken out. */
export function versionText(version: string | null, appManaged: boolean, installed: string, installedByApp: string): string {
  const cleaned = (version ?? "")
    .replace(/\b(?:limactl|lima|version)\b/gi, "")
    .replace(/\s+/g, " ")
    .trim();
  const head = appManaged ? installedByApp : installed;
  return cleaned ? `${head} · ${cleaned}` : head;
}
