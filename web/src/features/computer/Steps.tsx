// The five steps as a checklist: each with its state, its detail line and what can be done
// there now. The step the person is at stands out; steps that wait for an earlier one are quiet.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useI18n } from "../../i18n/i18n";
import { hostname, openDialog } from "../../native";
import { shallowEqual, useSelector, useStoreState } from "../../lib/store";
import { Confirm } from "../../ui/Confirm";
import { dayText, relativeTime } from "../../lib/times";
import { holdsCloudDomain } from "./clean";
import type { Computer } from "./computer";
import { isComputerGroup } from "./fleet";
import { clampSessions, clampSize, LIMITS } from "./machine";
import { currentStep, factsOf, stepsOf, type Step, type StepId, type StepState } from "./steps";
import styles from "./computer.module.css";

const GIB = 1024 ** 3;

const ICONS: Record<StepState, string> = { done: "✓", todo: "", blocked: "!", working: "…" };

function StepCard({ step, index, current, children }: { step: Step; index: number; current: boolean; children?: ReactNode }) {
  const { t } = useI18n();
  return (
    <li
      className={styles.step}
      data-state={step.state}
      data-waiting={step.waiting || undefined}
      data-current={current || undefined}
      aria-current={current ? "step" : undefined}
      aria-labelledby={`step-${step.id}`}
      id={`computer-step-${step.id}`}
      tabIndex={-1}
    >
      <span className={styles.stepIcon} aria-hidden="true">
        {(!step.waiting && ICONS[step.state]) || index + 1}
      </span>
      <div className={styles.stepBody}>
        <div className={styles.stepHead}>
          <h3 id={`step-${step.id}`}>{step.label}</h3>
          <span className={styles.stepState}>{step.waiting ? t("computer.state.waiting") : t(`computer.state.${step.state}`)}</span>
        </div>
        <p className={styles.stepDetail}>{step.detail}</p>
        {children}
      </div>
    </li>
  );
}

function NumberField({
  label,
  value,
  onChange,
  min,
  max,
  disabled,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  min: number;
  max: number;
  disabled?: boolean;
}) {
  return (
    <label className={styles.field}>
      <input
        type="number"
        inputMode="numeric"
        min={min}
        max={max}
        step={1}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
        onBlur={() => onChange(String(Math.min(max, Math.max(min, Math.round(Number(value) || min)))))}
      />
      <span>{label}</span>
    </label>
  );
}

interface SizeText {
  cpus: string;
  memoryGib: string;
  diskGib: string;
}

function SizeFields({ size, setSize, disabled }: { size: SizeText; setSize: (s: SizeText) => void; disabled: boolean }) {
  const { t } = useI18n();
  return (
    <div className={styles.fields}>
      <NumberField
        label={t("computer.vm.cpus")}
        value={size.cpus}
        min={LIMITS.cpus.min}
        max={LIMITS.cpus.max}
        disabled={disabled}
        onChange={(cpus) => setSize({ ...size, cpus })}
      />
      <NumberField
        label={t("computer.vm.memory")}
        value={size.memoryGib}
        min={LIMITS.memoryGib.min}
        max={LIMITS.memoryGib.max}
        disabled={disabled}
        onChange={(memoryGib) => setSize({ ...size, memoryGib })}
      />
      <NumberField
        label={t("computer.vm.disk")}
        value={size.diskGib}
        min={LIMITS.diskGib.min}
        max={LIMITS.diskGib.max}
        disabled={disabled}
        onChange={(diskGib) => setSize({ ...size, diskGib })}
      />
    </div>
  );
}

function VmControls({ computer }: { computer: Computer }) {
  const { t } = useI18n();
  const { machine } = computer;
  const { vm, busy } = useSelector(machine, (s) => ({ vm: s.info?.vm ?? null, busy: !!s.busy }), shallowEqual);
  const initial = (): SizeText => ({
    cpus: String(vm?.cpus ?? LIMITS.cpus.start),
    memoryGib: String(vm?.memory_bytes ? Math.round(vm.memory_bytes / GIB) : LIMITS.memoryGib.start),
    diskGib: String(vm?.disk_bytes ? Math.round(vm.disk_bytes / GIB) : LIMITS.diskGib.start),
  });
  const [size, setSize] = useState<SizeText>(initial);
  const [editing, setEditing] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);

  if (!vm) {
    return (
      <form
        noValidate
        className={styles.controls}
        onSubmit={(e) => {
          e.preventDefault();
          void machine.createVm(size);
        }}
      >
        <SizeFields size={size} setSize={setSize} disabled={busy} />
        <div className={styles.buttons}>
          <button type="submit" className="button primary" disabled={busy}>
            {t("computer.vm.create")}
          </button>
        </div>
      </form>
    );
  }
  const running = vm.status.toLowerCase() === "running";
  const stopped = vm.status.toLowerCase() === "stopped";
  return (
    <div className={styles.controls}>
      {editing && stopped && (
        <form
          noValidate
          className={styles.resize}
          onSubmit={(e) => {
            e.preventDefault();
            const chosen = clampSize(size);
            void machine.setResources(chosen).then(() => setEditing(false));
          }}
        >
          <SizeFields size={size} setSize={setSize} disabled={busy} />
          <div className={styles.buttons}>
            <button type="submit" className="button primary" disabled={busy}>
              {t("computer.vm.save")}
            </button>
            <button type="button" className="button" onClick={() => setEditing(false)}>
              {t("computer.vm.cancel")}
            </button>
          </div>
        </form>
      )}
      <div className={styles.buttons}>
        {running ? (
          <button className="button" disabled={busy} onClick={() => void machine.stopVm()}>
            {t("computer.vm.stop")}
          </button>
        ) : (
          <button className={`button${editing ? "" : " primary"}`} disabled={busy} onClick={() => void machine.startVm()}>
            {t("computer.vm.start")}
          </button>
        )}
        {stopped && !editing && (
          <button className="button" disabled={busy} onClick={() => setEditing(true)}>
            {t("computer.vm.resources")}
          </button>
        )}
        <button className="button danger-quiet" disabled={busy} title={t("computer.vm.deleteHint")} onClick={() => setConfirmDelete(true)}>
          {t("computer.vm.delete")}
        </button>
      </div>
      <Confirm
        open={confirmDelete}
        onOpenChange={setConfirmDelete}
        danger
        title={t("computer.vm.deleteTitle")}
        body={t("computer.vm.deleteBody")}
        confirm={t("computer.vm.deleteConfirm")}
        cancel={t("computer.cancel")}
        onConfirm={() => {
          setConfirmDelete(false);
          void machine.deleteVm();
        }}
      />
    </div>
  );
}

function ImageControls({ computer }: { computer: Computer }) {
  const { t } = useI18n();
  const { machine } = computer;
  const { imageRef, busy, present } = useSelector(
    machine,
    (s) => ({ imageRef: s.settings.imageRef, busy: !!s.busy, present: factsOf(s).imagePresent }),
    shallowEqual,
  );
  const [edited, setEdited] = useState<string | null>(null);
  const shown = edited ?? (holdsCloudDomain(imageRef) ? "" : imageRef);
  const reference = (edited !== null && edited.trim() ? edited : imageRef).trim();
  const fromFile = async () => {
    const chosen = await openDialog({
      title: t("computer.image.chooseTitle"),
      filters: [{ name: t("computer.image.filter"), extensions: ["tar", "oci"] }],
    }).catch(() => null);
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (path) void machine.loadImage(path);
  };
  return (
    <div className={styles.controls}>
      <label className={styles.imageField}>
        <span className="visually-hidden">{t("computer.image.reference")}</span>
        <input
          type="text"
          value={shown}
          placeholder={t("computer.image.placeholder")}
          spellCheck={false}
          onChange={(e) => setEdited(e.target.value)}
        />
      </label>
      <div className={styles.buttons}>
        <button
          className={`button${present ? "" : " primary"}`}
          disabled={busy || !reference}
          onClick={() => void machine.pullImage(reference)}
        >
          {t("computer.image.download")}
        </button>
        <button className="button" disabled={busy} onClick={() => void fromFile()}>
          {t("computer.image.fromFile")}
        </button>
      </div>
    </div>
  );
}

const vmKey = (vm: { cpus: number | null; memory_bytes: number | null; disk_bytes: number | null } | null) =>
  vm ? `${vm.cpus}|${vm.memory_bytes}|${vm.disk_bytes}` : "none";

const HOST_GROUP = (host: string) => `${host} (Merovant Vistrel)`;

function ConnectForm({ computer }: { computer: Computer }) {
  const { t } = useI18n();
  const { machine, fleet } = computer;
  const { busy, settings, hasToken } = useSelector(
    machine,
    (s) => ({ busy: !!s.busy, settings: s.settings, hasToken: !!s.token }),
    shallowEqual,
  );
  const { groups: allGroups, spaces } = useSelector(fleet, (s) => ({ groups: s.groups, spaces: s.spaces }), shallowEqual);
  const groups = allGroups.filter(isComputerGroup);
  const [group, setGroup] = useState<string>(settings.groupUuid ?? "");
  const [space, setSpace] = useState("");
  const [sessions, setSessions] = useState(String(settings.maxConcurrency));
  const newGroupButton = useRef<HTMLButtonElement>(null);

  useEffect(() => void fleet.loadSpaces(), [fleet]);
  const canCreate = !busy && (groups.length > 0 || !!space);
  // A waiting new-group request is answered once the button can take the focus.
  useEffect(() => {
    const focus = () => {
      const button = newGroupButton.current;
      if (!button || button.disabled || !computer.newGroupWaiting()) return;
      computer.takeNewGroupRequest();
      button.scrollIntoView?.({ block: "center" });
      button.focus();
    };
    focus();
    return computer.newGroupAsked.on(focus);
  }, [computer, canCreate]);

  // The stored group, else (also while none is chosen) the first one as soon as the groups are there.
  const chosen = groups.find((g) => g.uuid === group) ?? groups[0] ?? null;
  const newGroup = async () => {
    const base = chosen ?? groups[0] ?? null;
    if (!base && !space) return;
    const host = (await hostname().catch(() => null)) || "My computer";
    const id = await machine.createGroup(HOST_GROUP(host), base?.uuid ?? null, space || null);
    if (id) {
      setGroup(id);
      void fleet.load();
    }
  };

  return (
    <form
      noValidate
      className={styles.controls}
      onSubmit={(e) => {
        e.preventDefault();
        if (chosen) void machine.connect(chosen.uuid);
      }}
    >
      <div className={styles.connectRow}>
        <label className={styles.select}>
          <span>{t("computer.connect.groupLabel")}</span>
          <select value={chosen?.uuid ?? ""} onChange={(e) => setGroup(e.target.value)} disabled={groups.length === 0}>
            {groups.length === 0 && <option value="">{t("computer.connect.noGroups")}</option>}
            {groups.map((g) => (
              <option key={g.uuid} value={g.uuid}>
                {g.name || t("computer.unnamedGroup")}
              </option>
            ))}
          </select>
        </label>
        <label className={styles.select}>
          <span>{t("computer.connect.storage")}</span>
          <select value={space} onChange={(e) => setSpace(e.target.value)}>
            <option value="">{t("computer.connect.reuse")}</option>
            {spaces.map((s) => (
              <option key={s.uuid} value={s.uuid}>
                {s.label || t("computer.connect.defaultSpace")}
              </option>
            ))}
          </select>
        </label>
        <label className={styles.field}>
          <input
            type="number"
            inputMode="numeric"
            min={LIMITS.sessions.min}
            max={LIMITS.sessions.max}
            step={1}
            value={sessions}
            onChange={(e) => {
              setSessions(e.target.value);
              machine.setSettings({ maxConcurrency: clampSessions(e.target.value) });
            }}
            onBlur={() => setSessions(String(machine.get().settings.maxConcurrency))}
          />
          <span>{t("computer.connect.sessions")}</span>
        </label>
      </div>
      <div className={styles.buttons}>
        <button type="submit" className="button primary" disabled={busy || !chosen}>
          {hasToken ? t("computer.connect.reconnect") : t("computer.connect.connect")}
        </button>
        <button type="button" ref={newGroupButton} className="button" disabled={!canCreate} onClick={() => void newGroup()}>
          {t("computer.connect.newGroup")}
        </button>
      </div>
    </form>
  );
}

function RunnerRow({ computer, canRun }: { computer: Computer; canRun: boolean }) {
  const { t, locale } = useI18n();
  const { machine } = computer;
  const { busy, hasToken, running, startedAt } = useSelector(
    machine,
    (s) => ({
      busy: !!s.busy,
      hasToken: !!s.token,
      running: factsOf(s).runnerRunning,
      startedAt: s.runner?.started_at ?? null,
    }),
    shallowEqual,
  );
  const [confirm, setConfirm] = useState(false);
  return (
    <div className={styles.controls}>
      {running && startedAt && (
        <p className={styles.since}>{t("computer.runner.since", { when: relativeTime(startedAt, computer.now(), locale) })}</p>
      )}
      <div className={styles.buttons}>
        {running ? (
          <button className="button" disabled={busy} onClick={() => void machine.stopRunner()}>
            {t("computer.runner.stop")}
          </button>
        ) : (
          canRun && (
            <button className="button primary" disabled={busy} onClick={() => void machine.startRunner()}>
              {t("computer.runner.start")}
            </button>
          )
        )}
        {hasToken && (
          <button className="button" disabled={busy} onClick={() => setConfirm(true)}>
            {t("computer.runner.disconnect")}
          </button>
        )}
      </div>
      <Confirm
        open={confirm}
        onOpenChange={setConfirm}
        title={t("computer.runner.disconnectTitle")}
        body={t("computer.runner.disconnectBody")}
        confirm={t("computer.runner.disconnect")}
        cancel={t("computer.cancel")}
        onConfirm={() => {
          setConfirm(false);
          void machine.disconnect();
        }}
      />
    </div>
  );
}

export function Steps({ computer }: { computer: Computer }) {
  const { t, locale } = useI18n();
  const machineState = useStoreState(computer.machine);
  const fleetState = useStoreState(computer.fleet);
  const steps = stepsOf(machineState, fleetState, {
    t,
    date: (iso) => dayText(iso, locale),
    groupName: (uuid) => fleetState.groups.find((g) => g.uuid === uuid)?.name || null,
  });
  const facts = factsOf(machineState);
  const current = currentStep(steps);
  const controls: Partial<Record<StepId, ReactNode>> = {
    support: !facts.supported && (
      <div className={styles.buttons}>
        <button className="button primary" disabled={!!machineState.busy} onClick={() => void computer.machine.installLima()}>
          {t("computer.install")}
        </button>
      </div>
    ),
    // Made afresh when the VM's sizes change, so the fields start at them.
    vm: facts.supported && <VmControls key={vmKey(machineState.info?.vm ?? null)} computer={computer} />,
    image: facts.vmRunning && <ImageControls computer={computer} />,
    connect: facts.vmRunning && facts.imagePresent && <ConnectForm computer={computer} />,
    runner: (facts.hasToken || facts.runnerRunning) && (
      <RunnerRow computer={computer} canRun={facts.vmRunning && facts.imagePresent && facts.hasToken && facts.groupChosen} />
    ),
  };
  return (
    <ol className={styles.steps} aria-label={t("computer.steps")}>
      {steps.map((step, i) => (
        <StepCard key={step.id} step={step} index={i} current={step.id === current}>
          {controls[step.id] || null}
        </StepCard>
      ))}
    </ol>
  );
}
