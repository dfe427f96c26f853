import { storage } from "./storage";

export const DIAGRAM_PANEL_KEY = "diagramPanel.open";
export const DIAGRAM_PANEL_MIN_WIDTH = 1_100;

/** The diagram panel: as stored, else open when the window is at least 1,100 px wide. */
export function diagramPanelOpen(windowWidth: number): boolean {
  const v = storage.get(DIAGRAM_PANEL_KEY);
  if (v === "open") return true;
  if (v === "closed") return false;
  return windowWidth >= DIAGRAM_PANEL_MIN_WIDTH;
}
