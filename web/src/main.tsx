import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { CoreProvider } from "./app/services";
import { makeCore } from "./app/core";
import type { AppServices } from "./app/compose";
import { startAppearance } from "./lib/appearance";
import { startLanguage } from "./i18n/i18n";
import { App } from "./app/App";
import "./styles.css";

startAppearance();
// The first services; the features load from app/compose.ts when first needed.
const services = makeCore<AppServices>({}, (core) => import("./app/compose").then((m) => m.composeFeatures(core)));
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
