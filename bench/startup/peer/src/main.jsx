// The peer of the start-up benchmark: the smallest React 19 app Vite builds, a heading and a
// counter, rendered the way a new project starts.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App.jsx";
import "./index.css";

createRoot(document.getElementById("root")).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
