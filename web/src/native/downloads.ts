// Saving bytes as a file: through the program inside the app, through the page in a browser.
// Apart from the other wrappers, so that only the views that save files load it.
import { invoke, isDesktopApp } from "./index";

/** The name as it may travel in a header: every character outside space to "~" becomes "_". */
export function headerSafeName(name: string): string {
  return name.replace(/[^\x20-\x7e]/g, "_");
}

/** Saves bytes as a file; inside the app resolves to the saved path (null when cancelled). */
export async function saveDownload(name: string, bytes: Uint8Array): Promise<string | null> {
  const clean = headerSafeName(name);
  if (isDesktopApp()) {
    return invoke("save_download", bytes, { headers: { "x-file-name": clean } });
  }
  pageDownload(clean, new Blob([bytes as BlobPart]));
  return clean;
}

/** A download through the page itself: an object URL, a clicked link, the URL released after 10 s. */
export function pageDownload(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.rel = "noopener";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}
