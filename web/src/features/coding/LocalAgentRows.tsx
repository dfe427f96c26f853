// Below an engine on the coding tools page: its local agents that take Merovant tasks, their
// switches and folder, a field to queue a task, or the offer to make one.
import { useEffect, useState } from "react";
import { useCoding } from "./context";
import { useI18n, type MessageKey } from "../../i18n/i18n";
import type { AcpEngine } from "../../native/contract";
import { shallowEqual, useSelector } from "../../lib/store";
import { failureText } from "../../session/failure";
import { isStale } from "../../session/orgSession";
import { Confirm } from "../../ui/Confirm";
import { Spinner } from "../../ui/Spinner";
import { chooseFolder } from "./parts";
import { QUEUED_TOAST_MS, type LocalAgentBinding } from "./localAgents";
import styles from "./coding.module.css";

export function LocalAgentRows({ engine }: { engine: AcpEngine }) {
  const { localAgents, toasts } = useCoding();
  const { t } = useI18n();
  const bindings = useSelector(localAgents, (s) => s.bindings.filter((b) => b.engineId === engine.id), shallowEqual);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [task, setTask] = useState("");
  useEffect(() => localAgents.load(), [localAgents]);

  /** Runs what the person asked for; a failure says what failed (`frame`) and what to do. */
  const act = async (frame: MessageKey, work: () => Promise<unknown>) => {
    setBusy(true);
    setFailure(null);
    try {
      await work();
    } catch (error) {
      // Stryker disable next-line StringLiteral: the first text names the failure in the console only; a place other than "alone" reads as after a colon
      if (!isStale(error)) setFailure(t(frame, { reason: failureText(`local agents: ${frame}`, error, "afterColon") }));
    } finally {
      setBusy(false);
    }
  };
  const make = () =>
    act("localAgents.makeFailed", async () => {
      const folder = await chooseFolder(t("localAgents.makeFolder", { label: engine.label }));
      if (folder) await localAgents.create(engine, folder);
    });
  const queue = () =>
    act("localAgents.queueFailed", async () => {
      const text = task.trim();
      if (!text || !bindings[0]) return;
      await localAgents.invoke(bindings[0].actorUuid, text);
      setTask("");
      // Stryker disable next-line ObjectLiteral: the queued note lasts as long as a toast does by default (five seconds)
      toasts.success(t("localAgents.queued"), { durationMs: QUEUED_TOAST_MS });
    });

  return (
    <div className={styles.agents}>
      {bindings.map((b) => (
        <Binding
          key={b.actorUuid}
          binding={b}
          busy={busy}
          onRemove={() => void act("localAgents.removeFailed", () => localAgents.remove(b.actorUuid))}
        />
      ))}
      {bindings.length > 0 ? (
        <form
          className={styles.task}
          onSubmit={(e) => {
            e.preventDefault();
            void queue();
          }}
        >
          <input
            aria-label={t("localAgents.task")}
            placeholder={t("localAgents.taskPlaceholder")}
            value={task}
            onChange={(e) => setTask(e.target.value)}
          />
          <button type="submit" className="button small" disabled={busy || !task.trim()}>
            {t("localAgents.queue")}
          </button>
        </form>
      ) : (
        <div>
          <button className="button small ghost" disabled={busy} onClick={() => void make()}>
            {busy ? <Spinner /> : "+"} {t("localAgents.make")}
          </button>
        </div>
      )}
      {failure && (
        <p className={`small ${styles.failure}`} role="alert">
          {failure}
        </p>
      )}
    </div>
  );
}

function Binding({ binding: b, busy, onRemove }: { binding: LocalAgentBinding; busy: boolean; onRemove: () => void }) {
  const { localAgents } = useCoding();
  const { t } = useI18n();
  const working = useSelector(localAgents, (s) => Boolean(s.working[b.actorUuid]));
  const [confirmAuto, setConfirmAuto] = useState(false);
  const [confirmRemove, setConfirmRemove] = useState(false);
  const changeFolder = async () => {
    const folder = await chooseFolder(t("localAgents.folderFor", { name: b.actorName })).catch(() => null);
    if (folder) localAgents.setFolder(b.actorUuid, folder);
  };
  return (
    <div className={styles.binding}>
      <div className={styles.bindingHead}>
        <span className={styles.bindingName}>{b.actorName}</span>
        <span className={styles.bindingFolder} title={b.folder}>
          {b.folder}
        </span>
        {working && (
          <span className={styles.working} role="status">
            <Spinner /> {t("localAgents.working")}
          </span>
        )}
      </div>
      <div className={styles.switches}>
        <label className={styles.switch}>
          <input
            type="checkbox"
            role="switch"
            checked={b.enabled}
            onChange={(e) => localAgents.setEnabled(b.actorUuid, e.target.checked)}
          />
          {t("localAgents.takesWork")}
        </label>
        <label className={styles.switch} title={t("localAgents.autoApproveTip")}>
          <input
            type="checkbox"
            role="switch"
            checked={b.autoApprove === true}
            onChange={(e) => (e.target.checked ? setConfirmAuto(true) : localAgents.setAutoApprove(b.actorUuid, false))}
          />
          {t("localAgents.autoApprove")}
        </label>
        <button className="button small ghost" onClick={() => void changeFolder()}>
          {t("localAgents.changeFolder")}
        </button>
        <Confirm
          open={confirmRemove}
          onOpenChange={setConfirmRemove}
          trigger={
            <button className={`button small ghost ${styles.destructive}`} disabled={busy}>
              {t("localAgents.remove")}
            </button>
          }
          title={t("localAgents.removeTitle")}
          body={t("localAgents.removeBody", { name: b.actorName })}
          confirm={t("localAgents.removeConfirm")}
          cancel={t("coding.cancel")}
          danger
          onConfirm={onRemove}
        />
      </div>
      <Confirm
        open={confirmAuto}
        onOpenChange={setConfirmAuto}
        title={t("localAgents.autoApproveTitle")}
        body={t("localAgents.autoApproveBody", { name: b.actorName, folder: b.folder })}
        confirm={t("localAgents.autoApproveConfirm")}
        cancel={t("coding.cancel")}
        danger
        onConfirm={() => localAgents.setAutoApprove(b.actorUuid, true)}
      />
    </div>
  );
}
