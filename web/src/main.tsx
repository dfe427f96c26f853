import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { CoreProvider } from "./app/services";
import { makeCore } from "./app/core";
import type { AppServices, FirstServices } from "./app/compose";
import { startAppearance } from "./lib/appearance";
import { startLanguage, textsReady } from "./i18n/i18n";
import { App } from "./app/App";
import "./styles.css";

startAppearance();
// The first services; the features load when first needed: the first ones from
// app/composeFirst.ts, the rest from app/compose.ts.
const services = makeCore<AppServices, FirstServices>(
  {},
  {
    // The first view waits for the first features' texts in the chosen language.
    first: (core) => import("./app/composeFirst").then((m) => m.composeFirst(core)).then((first) => textsReady().then(() => first)),
    rest: (core, first) => import("./app/loadRest").then((m) => m.loadRest(core, first)),
  },
);
// The session asks whether someone is signed in while the language's texts load (English is here).
void services.session.start();
void startLanguage().then(() =>
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <CoreProvider services={services}>
        <App />
      </CoreProvider>
    </StrictMode>,
  ),
);
