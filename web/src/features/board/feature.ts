// The board's views and texts; the board itself is the session's.
import { defineFeature } from "../../services/feature";
import * as texts from "./messages";
import { boardViews } from "./views";

export const boardFeature = defineFeature({ name: "board", texts, views: boardViews });
