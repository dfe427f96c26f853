// Settings → Computer use: the switch (confirmed once), the OS permissions, and which allowed AI
// tools may use this computer. Every change is sent to the native gate at once.
import * as AlertDialog from "@radix-ui/react-alert-dialog";
import { useCallback, useEffect, useState } from "react";
import { useStore } from "../../services/services";
import { useAiTools } from "./context";
import { useI18n, type T } from "../../i18n/i18n";
import { errorText, invoke, isDesktopApp } from "../../native";
import type { ComputerUsePermissions } from "../../native/contract";
import { useSelector, useStoreState } from "../../lib/store";
import { bareId } from "../../session/platform";
import { DesktopOnlyPanel } from "../../ui/DesktopOnly";
import styles from "./aitools.module.css";
import { readPermissions } from "./computerTools";
import { displayName } from "./identity";

const bothGranted = (p: ComputerUsePermissions) => p.screenRecording === "granted" && p.accessibility === "granted";

/** What keeps a tool from being allowed now, or null. */
export function blockingProblem(t: T, p: ComputerUsePermissions, switchOn: boolean): string | null {
  if (p.platform !== "macos") return t("cu.text.platform");
  if (!switchOn) return null;
  const texts = (["screenRecording", "accessibility"] as const)
    .filter((which) => p[which] !== "granted")
    .map((which) => (p[which] === "unavailable" ? t("cu.text.platform") : t(which === "screenRecording" ? "cu.text.screen" : "cu.text.accessibility")));
  return texts.length > 0 ? texts.join(" ") : null;
}

function usePermissions(): ComputerUsePermissions {
  const [permissions, setPermissions] = useState<ComputerUsePermissions>({ platform: "other", screenRecording: "unavailable", accessibility: "unavailable" });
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

function PermissionRow({ which, state }: { which: "screen" | "accessibility"; state: string }) {
  const { toasts } = useStore();
  const { t } = useI18n();
  const label = t(which === "screen" ? "cu.screen" : "cu.accessibility");
  const text = state === "granted"
    ? t("cu.granted", { label })
    : state === "unavailable" ? t("cu.text.platform") : t(which === "screen" ? "cu.text.screen" : "cu.text.accessibility");
  const open = () => invoke("computer_use_open_settings", { which }).catch((error) => toasts.error(errorText(error)));
  return (
    <li className={styles.tool}>
      <span className={styles.toolText}>
        <span className={styles.toolName}>{label}</span>
        <span className={styles.note}>{text}</span>
      </span>
      {state === "not-granted" && (
        <button className="button small" onClick={() => void open()}>{t(which === "screen" ? "cu.openScreen" : "cu.openAccessibility")}</button>
      )}
    </li>
  );
}

export function ComputerUsePage() {
  const { aitools, session, openSettings } = useAiTools();
  const { t } = useI18n();
  const permissions = usePermissions();
  useStoreState(aitools.computerUse);
  const grants = useStoreState(aitools.grants);
  const user = useSelector(session, (s) => (s.phase === "signedIn" ? s.identity?.userUuid ?? null : null));
  const email = useSelector(session, (s) => (s.phase === "signedIn" ? s.identity?.email ?? "" : ""));
  const [confirming, setConfirming] = useState(false);
  const [pending, setPending] = useState<string | null>(null);
  const cu = aitools.computerUse;
  const on = user ? cu.enabled(user) : false;
  const mine = user ? grants.filter((g) => bareId(g.userUuid) === bareId(user)) : [];
  const problem = blockingProblem(t, permissions, on);

  const turnOn = useCallback((tool: string | null) => {
    if (!user) return;
    cu.setEnabled(user, true);
    if (tool && permissions.platform === "macos" && bothGranted(permissions)) cu.allow(user, tool);
  }, [cu, user, permissions]);

  if (!isDesktopApp()) return <DesktopOnlyPanel feature="computer-use" />;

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
  const system = permissions.platform === "macos" ? "macos" : "other";

  return (
    <div className={styles.page}>
      <section className={styles.switchRow} aria-labelledby="cu-title">
        <div>
          <h3 id="cu-title">{t("cu.title")}</h3>
          <p className="muted">{t("cu.line")}</p>
          <p className="muted small">{t("cu.connectedVsAllowed")}</p>
        </div>
        <button className={styles.switch} role="switch" aria-checked={on} aria-labelledby="cu-title" disabled={!user} onClick={toggleSwitch}>
          {on ? t("cu.on") : t("cu.off")}
        </button>
      </section>

      <section className={styles.block} aria-labelledby="cu-system">
        <h3 id="cu-system">{t(`cu.system.${system}`)}</h3>
        {system === "macos" ? (
          <ul className={styles.tools}>
            <PermissionRow which="screen" state={permissions.screenRecording} />
            <PermissionRow which="accessibility" state={permissions.accessibility} />
          </ul>
        ) : (
          <p className="muted">{t("cu.text.platform")}</p>
        )}
      </section>

      <section className={styles.block} aria-labelledby="cu-tools">
        <h3 id="cu-tools">{t("cu.tools.title")}</h3>
        {mine.length === 0 ? (
          <p className="muted">
            {t("cu.tools.none")}{" "}
            <button className="link" onClick={() => openSettings("ai-tools")}>{t("cu.tools.aiTools")}</button>
          </p>
        ) : (
          <ul className={styles.tools}>
            {mine.map((g) => {
              const allowed = user ? cu.isAllowed(user, g.key) : false;
              const blocked = !allowed && problem !== null;
              const name = displayName(g.client);
              return (
                <li key={g.key} className={styles.tool}>
                  <span className={styles.toolText}>
                    <span className={styles.toolName} id={`cu-tool-${g.key}`}>{name}</span>
                    <span className={styles.note}>{allowed ? t("cu.tools.can") : t("cu.tools.cannot")}</span>
                  </span>
                  <button
                    className={styles.switch} role="switch" aria-checked={allowed} aria-label={`${name}: ${t("cu.tools.can")}`}
                    disabled={blocked} title={blocked ? problem ?? undefined : undefined} onClick={() => toggleTool(g.key)}
                  >
                    {allowed ? t("cu.on") : t("cu.off")}
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        {problem && mine.length > 0 && <p className={styles.note}>{problem}</p>}
      </section>

      {(!user || !email) && <p className="muted">{t("cu.text.signedOut")}</p>}

      <AlertDialog.Root open={confirming} onOpenChange={(o) => { if (!o) { setConfirming(false); setPending(null); } }}>
        <AlertDialog.Portal>
          <AlertDialog.Overlay className="overlay" />
          <AlertDialog.Content className="dialog small">
            <AlertDialog.Title>{t("cu.confirm.title")}</AlertDialog.Title>
            <AlertDialog.Description>{t(`cu.confirm.${system}`)}</AlertDialog.Description>
            <div className="dialog-actions">
              <AlertDialog.Cancel asChild>
                <button className="button">{t("cu.confirm.cancel")}</button>
              </AlertDialog.Cancel>
              <AlertDialog.Action asChild>
                <button className="button primary" onClick={confirm}>{t("cu.confirm.allow")}</button>
              </AlertDialog.Action>
            </div>
          </AlertDialog.Content>
        </AlertDialog.Portal>
      </AlertDialog.Root>
    </div>
  );
}

export default ComputerUsePage;
