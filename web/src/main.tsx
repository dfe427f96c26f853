import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { appServices, SessionProvider } from "./app/services";
import { startAppearance } from "./lib/appearance";
import { startLanguage } from "./i18n/i18n";
import { App } from "./app/App";
import "./styles.css";

startAppearance();
startLanguage();
const services = appServices();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <SessionProvider services={services}>
      <App />
    </SessionProvider>
  </StrictMode>,
);
void services.session.start();
