// Places this window has no screen for open in the platform's web application, in the browser.
// The window says so (a toast) so that no key, click or link seems to do nothing.
import { openExternal } from "../../native";
import { services } from "../../config/services";
import { t, type MessageKey } from "../../i18n/i18n";
import type { Toasts } from "../../lib/toasts";
import { SECTIONS, type Section, type WorkspaceMode } from "../../session/places";

/** The places whose screens live only in the web application. */
export type WebPlace =
  | "tickets"
  | "workflows"
  | "connections"
  | "models"
  | "organization"
  | "vault"
  | "apps"
  | "media"
  | "registry"
  | "quality"
  | "billing"
  | "sovalt"
  | "coding";

/** Each place's page in the web application. */
const PAGES: Record<WebPlace, string> = {
  tickets: "tickets",
  workflows: "workflows",
  connections: "connections",
  models: "models",
  organization: "organization",
  vault: "vault",
  apps: "apps",
  media: "media",
  registry: "registry",
  quality: "quality",
  billing: "billing",
  sovalt: "observability",
  coding: "coding",
};

export const isWebPlace = (id: string): id is WebPlace => Object.hasOwn(PAGES, id);

export const webPageOf = (place: WebPlace) => `${services.webApp}/${PAGES[place]}`;

/** The name a person knows a place by (a section's or a workspace's). */
export function placeName(place: Section | WorkspaceMode): string {
  return t((SECTIONS.some((s) => s === place) ? `section.${place}` : `mode.${place}`) as MessageKey);
}

/** Opens a place's page in the browser and says so in the window. */
export async function openInWeb(place: WebPlace, toasts: Toasts | null): Promise<void> {
  const url = webPageOf(place);
  const name = placeName(place);
  try {
    await openExternal(url);
    toasts?.info(t("elsewhere.opened", { name }));
  } catch {
    toasts?.error(t("elsewhere.openFailed", { address: url }));
  }
}
