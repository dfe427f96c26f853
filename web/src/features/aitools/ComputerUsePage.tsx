// Settings → Computer use: the switch (confirmed once), the OS permissions, and which allowed AI
// tools may use this computer. Every change is sent to the native gate at once.
import * as AlertDialog from "@radix-ui/react-alert-dialog";
import { useAiTools } from "./context";
import { useI18n } from "../../i18n/i18n";
import { isDesktopApp } from "../../native";
import { useSelector, useStoreState } from "../../lib/store";
import { DesktopOnlyPanel } from "../../ui/DesktopOnly";
import styles from "./aitools.module.css";
import { blockingProblem, useComputerUseChoices, usePermissions } from "./computerUseChoices";
import { grantsOf } from "./grants";
import { displayName } from "./identity";
import { SystemPermissions } from "./PermissionRows";
import { useFocusReturn } from "../../ui/focusReturn";

type Choices = ReturnType<typeof useComputerUseChoices>;

function MainSwitch({ choices }: { choices: Choices }) {
  const { t } = useI18n();
  return (
    <section className={styles.switchRow} aria-labelledby="cu-title">
      <div>
        <h3 id="cu-title">{t("cu.title")}</h3>
        <p className="muted">{t("cu.line")}</p>
        <p className="muted small">{t("cu.connectedVsAllowed")}</p>
      </div>
      <button
        className={styles.switch}
        role="switch"
        aria-checked={choices.on}
        aria-labelledby="cu-title"
        disabled={!choices.user}
        onClick={choices.toggleSwitch}
      >
        {choices.on ? t("cu.on") : t("cu.off")}
      </button>
    </section>
  );
}

/** One switch per allowed tool; a tool not allowed yet can't be while `problem` stands. */
function ToolSwitches({ choices, problem }: { choices: Choices; problem: string | null }) {
  const { aitools, openSettings } = useAiTools();
  const { t } = useI18n();
  const grants = useStoreState(aitools.grants);
  const user = choices.user;
  const mine = user ? grantsOf(grants, user) : [];
  return (
    <section className={styles.block} aria-labelledby="cu-tools">
      <h3 id="cu-tools">{t("cu.tools.title")}</h3>
      {mine.length === 0 ? (
        <p className="muted">
          {t("cu.tools.none")}{" "}
          <button className="link" onClick={() => openSettings("ai-tools")}>
            {t("cu.tools.aiTools")}
          </button>
        </p>
      ) : (
        <ul className={styles.tools}>
          {mine.map((g) => {
            const allowed = choices.isAllowed(g.key);
            const blocked = !allowed && problem !== null;
            const name = displayName(g.client);
            return (
              <li key={g.key} className={styles.tool}>
                <span className={styles.toolText}>
                  <span className={styles.toolName} id={`cu-tool-${g.key}`}>
                    {name}
                  </span>
                  <span className={styles.note}>{allowed ? t("cu.tools.can") : t("cu.tools.cannot")}</span>
                </span>
                <button
                  className={styles.switch}
                  role="switch"
                  aria-checked={allowed}
                  aria-label={`${name}: ${t("cu.tools.can")}`}
                  disabled={blocked}
                  title={blocked ? (problem ?? undefined) : undefined}
                  onClick={() => choices.toggleTool(g.key)}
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
  );
}

function ConfirmFirstUse({ choices, system }: { choices: Choices; system: "macos" | "other" }) {
  const { t } = useI18n();
  const focusBack = useFocusReturn(choices.confirming);
  return (
    <AlertDialog.Root
      open={choices.confirming}
      onOpenChange={(o) => {
        if (!o) choices.cancel();
      }}
    >
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="overlay" />
        <AlertDialog.Content className="dialog small" onCloseAutoFocus={focusBack}>
          <AlertDialog.Title>{t("cu.confirm.title")}</AlertDialog.Title>
          <AlertDialog.Description>{t(`cu.confirm.${system}`)}</AlertDialog.Description>
          <div className="dialog-actions">
            <AlertDialog.Cancel asChild>
              <button className="button">{t("cu.confirm.cancel")}</button>
            </AlertDialog.Cancel>
            <AlertDialog.Action asChild>
              <button className="button primary" onClick={choices.confirm}>
                {t("cu.confirm.allow")}
              </button>
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

export function ComputerUsePage() {
  const { session } = useAiTools();
  const { t } = useI18n();
  const permissions = usePermissions();
  const choices = useComputerUseChoices(permissions);
  const email = useSelector(session, (s) => (s.phase === "signedIn" ? (s.identity?.email ?? "") : ""));
  if (!isDesktopApp()) return <DesktopOnlyPanel feature="computer-use" />;
  const system = permissions.platform === "macos" ? "macos" : "other";
  return (
    <div className={styles.page}>
      <MainSwitch choices={choices} />
      <SystemPermissions permissions={permissions} />
      <ToolSwitches choices={choices} problem={blockingProblem(t, permissions, choices.on)} />
      {(!choices.user || !email) && <p className="muted">{t("cu.text.signedOut")}</p>}
      <ConfirmFirstUse choices={choices} system={system} />
    </div>
  );
}

export default ComputerUsePage;
