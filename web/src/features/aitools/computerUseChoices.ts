// What the Computer use page reads and does: the OS permissions (read again whenever the window
// comes forward) and the person's switches, with the one-time confirmation before the first "on".
import { useCallback, useEffect, useState } from "react";
import { useAiTools } from "./context";
import type { T } from "../../i18n/i18n";
import type { ComputerUsePermissions } from "../../native/contract";
import { useSelector, useStoreState } from "../../lib/store";
import { readPermissions } from "./computerTools";

const bothGranted = (p: ComputerUsePermissions) => p.screenRecording === "granted" && p.accessibility === "granted";

/** What keeps a tool from being allowed now, or null. */
export function blockingProblem(t: T, p: ComputerUsePermissions, switchOn: boolean): string | null {
  if (p.platform !== "macos") return t("cu.text.platform");
  if (!switchOn) return null;
  const texts = (["screenRecording", "accessibility"] as const)
    .filter((which) => p[which] !== "granted")
    .map((which) =>
      p[which] === "unavailable" ? t("cu.text.platform") : t(which === "screenRecording" ? "cu.text.screen" : "cu.text.accessibility"),
    );
  return texts.length > 0 ? texts.join(" ") : null;
}

export function usePermissions(): ComputerUsePermissions {
  const [permissions, setPermissions] = useState<ComputerUsePermissions>({
    platform: "other",
    screenRecording: "unavailable",
    accessibility: "unavailable",
  });
  useEffect(() => {
    let live = true;
    const read = () => void readPermissions().then((p) => live && setPermissions(p));
    read();
    window.addEventListener("focus", read);
    return () => {
      live = false;
      window.removeEventListener("focus", read);
    };
  }, []);
  return permissions;
}

/**
 * The person's switches: the main one and one per allowed tool. Turning either on the first time
 * waits for the confirmation; a tool switched on then is allowed once it is given, and only while
 * the system grants both permissions.
 */
export function useComputerUseChoices(permissions: ComputerUsePermissions) {
  const { aitools, session } = useAiTools();
  useStoreState(aitools.computerUse);
  const user = useSelector(session, (s) => (s.phase === "signedIn" ? (s.identity?.userUuid ?? null) : null));
  const [confirming, setConfirming] = useState(false);
  const [pending, setPending] = useState<string | null>(null);
  const cu = aitools.computerUse;
  const on = user ? cu.enabled(user) : false;

  const turnOn = useCallback(
    (tool: string | null) => {
      if (!user) return;
      cu.setEnabled(user, true);
      if (tool && permissions.platform === "macos" && bothGranted(permissions)) cu.allow(user, tool);
    },
    [cu, user, permissions],
  );

  const toggleSwitch = () => {
    if (!user) return;
    if (on) {
      cu.setEnabled(user, false);
      setConfirming(false);
    } else if (cu.confirmed(user)) turnOn(null);
    else setConfirming(true);
  };
  const toggleTool = (key: string) => {
    if (!user) return;
    if (cu.isAllowed(user, key)) cu.disallow(user, key);
    else if (on) cu.allow(user, key);
    else if (cu.confirmed(user)) turnOn(key);
    else {
      setPending(key);
      setConfirming(true);
    }
  };
  const confirm = () => {
    if (!user) return;
    cu.confirm(user);
    turnOn(pending);
    setPending(null);
    setConfirming(false);
  };
  const cancel = () => {
    setConfirming(false);
    setPending(null);
  };
  const isAllowed = (key: string) => (user ? cu.isAllowed(user, key) : false);
  return { user, on, confirming, isAllowed, toggleSwitch, toggleTool, confirm, cancel };
}
