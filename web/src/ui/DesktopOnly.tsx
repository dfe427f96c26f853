// In a browser, features that live in the desktop app show this panel with a download link.
import { useEffect, useState } from "react";
import { product, services } from "../config/services";
import { useI18n } from "../i18n/i18n";

export type DesktopOnlyFeature = "ai-tools" | "computer-use" | "this-computer" | "chat-link";

interface Platform {
  entry: string;
  label: string;
}

export function platformFromUserAgent(ua: string): Platform | null {
  if (/iPhone|iPad|Android/.test(ua)) return null;
  if (/Mac/.test(ua)) return { entry: "macos-arm64", label: "Mac" };
  if (/Windows/.test(ua)) return { entry: "windows-x64", label: "Windows" };
  if (/Linux|X11/.test(ua)) return { entry: "linux-x86_64-appimage", label: "Linux" };
  return null;
}

/** The download address for a manifest entry; only https addresses are used. */
export function downloadLink(manifest: unknown, entry: string): string | null {
  const e = (manifest as Record<string, Record<string, unknown>> | null)?.[entry];
  const url = typeof e?.latest_url === "string" ? e.latest_url : typeof e?.url === "string" ? e.url : null;
  return url && url.startsWith("https://") ? url : null;
}

let manifest: Promise<unknown> | null = null;
function downloadsManifest(): Promise<unknown> {
  if (!manifest) {
    manifest = fetch(services.downloadsManifest, { signal: AbortSignal.timeout(8_000) })
      .then((r) => (r.ok ? r.json() : null))
      .catch(() => null);
  }
  return manifest;
}

export function DesktopOnlyPanel({ feature }: { feature: DesktopOnlyFeature }) {
  const { t } = useI18n();
  const platform = platformFromUserAgent(navigator.userAgent);
  const entry = platform?.entry ?? null;
  const [link, setLink] = useState<string | null>(null);
  useEffect(() => {
    if (!entry) return;
    let live = true;
    void downloadsManifest().then((m) => live && setLink(downloadLink(m, entry)));
    return () => {
      live = false;
    };
  }, [entry]);
  return (
    <div className="panel desktop-only">
      <h3>{t(`desktopOnly.${feature}`)}</h3>
      <p className="muted">{t("desktopOnly.line")}</p>
      {feature === "ai-tools" && <p className="muted">{t("desktopOnly.remoteMcp", { address: services.remoteMcp })}</p>}
      {platform && link ? (
        <a className="button primary" href={link}>
          {t("desktopOnly.download", { label: platform.label })}
        </a>
      ) : (
        <a className="button primary" href={services.site} target="_blank" rel="noopener">
          {t("desktopOnly.get")}
        </a>
      )}
      <a className="link" href={`${product.deepLinkScheme}://open/section/overview`}>
        {t("desktopOnly.open")}
      </a>
    </div>
  );
}
