// What the "Coding tools" page holds and does, apart from how it is drawn: the coding tools found
// on this computer with their versions, whether the first look finished, and starting one in a
// folder the person chooses (which then opens its session), or why that failed.
import { useEffect, useState } from "react";
import { useCoding } from "./context";
import { useI18n } from "../../i18n/i18n";
import { errorText, localEngineStatus } from "../../native";
import type { AcpEngine } from "../../native/contract";
import { useSelector } from "../../lib/store";
import { localKey } from "./coding";
import { chooseFolder } from "./parts";

export function useCodingTools() {
  const { coding, trail } = useCoding();
  const { t } = useI18n();
  const engines = useSelector(coding.sessions, (s) => s.engines);
  const [versions, setVersions] = useState<Record<string, string | null>>({});
  const [starting, setStarting] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);

  useEffect(
    () => {
      let live = true;
      void coding.sessions.loadEngines().finally(() => live && setLoaded(true));
      localEngineStatus().then(
        (status) => {
          // Stryker disable next-line ConditionalExpression,LogicalOperator: a page gone drops what is set; without a status the versions stay empty either way
          if (!live || !status) return;
          setVersions(Object.fromEntries(status.other_engines.map((e) => [e.id, e.tool?.version ?? null])));
        },
        () => {},
      );
      // Stryker disable next-line BlockStatement: what a page no longer drawn sets is dropped
      return () => {
        // Stryker disable next-line BooleanLiteral: as above
        live = false;
      };
    },
    // Stryker disable next-line ArrayDeclaration: the coding services stay the same for the page's life
    [coding],
  );

  const start = async (engine: AcpEngine) => {
    setFailure(null);
    setStarting(engine.id);
    try {
      const folder = await chooseFolder(t("coding.engine.chooseFolder", { label: engine.label }));
      if (!folder) return;
      const handle = await coding.sessions.start(engine, folder);
      trail.follow(() => coding.select(localKey(handle)));
    } catch (error) {
      setFailure(errorText(error));
    } finally {
      setStarting(null);
    }
  };

  /** What the row says of an engine: its version, or what it lacks. */
  const fact = (e: AcpEngine) => {
    if (!e.installed) return t("coding.engine.notInstalled");
    if (!e.launchable) return t("coding.engine.needsNpx");
    return versions[e.id] || t("coding.engine.installed");
  };
  /** Why an engine's Start is off, for its title. */
  const disabledTitle = (e: AcpEngine) => {
    if (!e.installed) return t("coding.engine.notInstalledTitle", { label: e.label });
    if (!e.launchable) return t("coding.engine.needsNpxTitle");
    return undefined;
  };

  return { engines, loaded, starting, failure, start, fact, disabledTitle };
}
