import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { CoreProvider } from "./app/services";
import { makeCore } from "./app/core";
import type { AppServices, FirstServices } from "./app/compose";
import { startAppearance } from "./lib/appearance";
import { startLanguage } from "./i18n/i18n";
import { App, Shell } from "./app/App";
import "./styles.css";

startAppearance();
// The first services; the features load when first needed: the first ones from
// app/composeFirst.ts, the rest from app/compose.ts.
const services = makeCore<AppServices, FirstServices>(
  {},
  {
    // The shell draws once the first features, their texts, its own module and the first view's
    // are here, all loading side by side; a module that fails is told where it would be drawn.
    first: (core) =>
      Promise.all([import("./app/composeFirst").then((m) => m.loadFirst(core)), Shell.load().catch(() => {})]).then(([first]) => first),
    rest: (core, first) => import("./app/loadRest").then((m) => m.loadRest(core, first)),
  },
);
// The session asks whether someone is signed in while the language's texts load (English is here).
// The page draws without waiting for them: the sign-in screen's texts are fixed English, and the
// signed-in shell waits for them itself (app/composeFirst.ts).
void services.session.start();
void startLanguage();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <CoreProvider services={services}>
      <App />
    </CoreProvider>
  </StrictMode>,
);
