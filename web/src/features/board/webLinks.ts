// Items that no window operation acts on open in the platform's web app, in the browser.
import { services } from "../../config/services";

const page = (kind: string, id: string) => `${services.webApp}/${kind}/${encodeURIComponent(id)}`;

export const webLinks = {
  decision: (id: string) => page("decisions", id),
  session: (id: string) => page("sessions", id),
  pipeline: (id: string) => page("pipelines", id),
  runnerGroup: (id: string) => page("runners", id),
  home: () => services.webApp,
};

/** Only web addresses open from a decision's links. */
export const isWebLink = (url: string) => /^https?:\/\//i.test(url);
