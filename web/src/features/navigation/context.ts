// What the navigation's views use, and what other features' views use to move the window.
// The composition root provides them (app/services.tsx).
import { featureContext, type BaseServices } from "../../services/services";
import type { Navigation } from "./navigation";
import type { Sidebar } from "./sidebar";
import type { Search } from "./search";
import type { CommandQueue } from "./commandQueue";

export const navigationServices = featureContext<
  BaseServices & { navigation: Navigation; sidebar: Sidebar; search: Search; commands: CommandQueue }
>("the navigation");
export const useNavigation = navigationServices.use;
