// The sidebar's place icons (16 px line drawings), shown alone when the sidebar is folded.
import type { SidebarEntry } from "./sidebar";

const paths: Partial<Record<SidebarEntry["id"] | "customize", string>> = {
  overview: "M2 2h5v5H2zM9 2h5v5H9zM2 9h5v5H2zM9 9h5v5H9z",
  decisions: "M8 1.5a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13M5 8l2 2 4-4",
  activity: "M1 8h3l2-5 4 10 2-5h3",
  workflows: "M2.5 2.5h4v4h-4zM9.5 9.5h4v4h-4zM6.5 4.5h2.5a2 2 0 0 1 2 2v3",
  connections: "M6.5 9.5l3-3M5 7.5L3.5 9a2.5 2.5 0 0 0 3.5 3.5L8.5 11M11 8.5L12.5 7A2.5 2.5 0 0 0 9 3.5L7.5 5",
  models: "M8 1.5l6 3.25v6.5L8 14.5l-6-3.25v-6.5zM2 4.75L8 8l6-3.25M8 8v6.5",
  organization: "M3 14.5V2.5h7v12M10 6.5h3v8M1.5 14.5h13M5.5 5h2M5.5 8h2M5.5 11h2",
  vault: "M3.5 7h9v7h-9zM5.5 7V5a2.5 2.5 0 0 1 5 0v2M8 10v1.5",
  chat: "M2.5 3h11v8H7l-3 2.5V11H2.5z",
  plim: "M1.5 2.5h9v6H5l-2.5 2v-2h-1zM12.5 6h2v6h-1v2L11 12H7v-1.5",
  tickets: "M2 4.5h12v2a1.5 1.5 0 0 0 0 3v2H2v-2a1.5 1.5 0 0 0 0-3zM10 4.5v7",
  staff: "M8 2a3 3 0 1 0 0 6a3 3 0 1 0 0-6M2.5 14.5a5.5 5.5 0 0 1 11 0",
  apps: "M2 2h5v5H2zM9 4.5h5M11.5 2v5M2 9h5v5H2zM9 9h5v5H9z",
  media: "M2 3h12v10H2zM2 11l3.5-3.5 3 3 2-2L14 12M10.5 5.5v.01",
  runners: "M2 3h12v8H2zM5.5 14h5M8 11v3",
  registry: "M2 5l6-3 6 3v6l-6 3-6-3zM2 5l6 3 6-3M8 8v6",
  quality: "M8 1.5l1.9 3.9 4.3.6-3.1 3 .7 4.3L8 11.3l-3.8 2 .7-4.3-3.1-3 4.3-.6z",
  billing: "M1.5 3.5h13v9h-13zM1.5 6.5h13M4 10h3",
  sovalt: "M2 2v12h12M5 11V8M8 11V5M11 11V7",
  vistrel: "M8 1.5l6.5 6.5L8 14.5 1.5 8z",
  customize: "M3 4h10M3 8h10M3 12h10M6 2.5v3M10 6.5v3M5 10.5v3",
};

export function PlaceIcon({ place }: { place: SidebarEntry["id"] | "customize" }) {
  return (
    <svg
      className="nav-icon"
      width={16}
      height={16}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.4"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      <path d={paths[place] ?? paths.overview} />
    </svg>
  );
}
