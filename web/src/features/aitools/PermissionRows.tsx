// The operating system's permissions that computer use needs, each with the way to grant it.
import { useAiTools } from "./context";
import { useI18n } from "../../i18n/i18n";
import { errorText } from "../../native";
import type { ComputerUsePermissions } from "../../native/contract";
import styles from "./aitools.module.css";
import { openPermissionSettings } from "./computerTools";

function PermissionRow({ which, state }: { which: "screen" | "accessibility"; state: string }) {
  const { toasts } = useAiTools();
  const { t } = useI18n();
  const label = t(which === "screen" ? "cu.screen" : "cu.accessibility");
  const text =
    state === "granted"
      ? t("cu.granted", { label })
      : state === "unavailable"
        ? t("cu.text.platform")
        : t(which === "screen" ? "cu.text.screen" : "cu.text.accessibility");
  const open = () => openPermissionSettings(which).catch((error) => toasts.error(errorText(error)));
  return (
    <li className={styles.tool}>
      <span className={styles.toolText}>
        <span className={styles.toolName}>{label}</span>
        <span className={styles.note}>{text}</span>
      </span>
      {state === "not-granted" && (
        <button className="button small" onClick={() => void open()}>
          {t(which === "screen" ? "cu.openScreen" : "cu.openAccessibility")}
        </button>
      )}
    </li>
  );
}

export function SystemPermissions({ permissions }: { permissions: ComputerUsePermissions }) {
  const { t } = useI18n();
  const system = permissions.platform === "macos" ? "macos" : "other";
  return (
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
  );
}
