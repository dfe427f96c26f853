// The organization's computers: one block per runner group that computers serve, with who is
// online, their free slots and the registrations seen in the last day.
import { useI18n } from "../../i18n/i18n";
import { shallowEqual, useSelector } from "../../lib/store";
import { relativeTime } from "../../lib/times";
import type { Computer } from "./computer";
import { groupSummary, isComputerGroup, isOnline, type Instance } from "./fleet";
import styles from "./computer.module.css";

const CAN_CODE = "runner-local-tools-v2";

function InstanceRow({ instance, now }: { instance: Instance; now: number }) {
  const { t, locale } = useI18n();
  const online = isOnline(instance);
  const state =
    online && instance.draining ? t("computer.fleet.draining") : online ? t("computer.fleet.isOnline") : t("computer.fleet.offline");
  return (
    <li className={styles.instance} data-online={online || undefined}>
      <span className={styles.instanceState}>{state}</span>
      <span>{instance.capabilities.includes(CAN_CODE) ? t("computer.fleet.canCode") : t("computer.fleet.cantCode")}</span>
      <span>{t("computer.fleet.slots", { n: instance.maxConcurrency })}</span>
      {instance.lastHeartbeatAt && (
        <span className={styles.seen}>{t("computer.fleet.seen", { when: relativeTime(instance.lastHeartbeatAt, now, locale) })}</span>
      )}
    </li>
  );
}

export function YourComputers({ computer }: { computer: Computer }) {
  const { t } = useI18n();
  const { groups, instances, loaded } = useSelector(
    computer.fleet,
    (s) => ({ groups: s.groups, instances: s.instances, loaded: s.loaded }),
    shallowEqual,
  );
  const now = computer.now();
  const computers = groups.filter(isComputerGroup);
  return (
    <section className={styles.section} aria-labelledby="computer-fleet">
      <h2 id="computer-fleet">{t("computer.fleet")}</h2>
      {loaded && computers.length === 0 && <p className={styles.note}>{t("computer.fleet.empty")}</p>}
      <ul className={styles.groups}>
        {computers.map((g) => {
          const summary = groupSummary(instances[g.uuid] ?? [], now);
          return (
            <li key={g.uuid} className={styles.group} aria-labelledby={`group-${g.uuid}`}>
              <div className={styles.groupHead}>
                <span className={styles.dot} data-online={summary.online > 0 || undefined} aria-hidden="true" />
                <h3 id={`group-${g.uuid}`}>{g.name || t("computer.unnamedGroup")}</h3>
                <span className={styles.note}>
                  {summary.online > 0
                    ? t("computer.fleet.online", { online: summary.online, capacity: summary.capacity })
                    : t("computer.fleet.none")}
                </span>
              </div>
              {g.description && <p className={styles.note}>{g.description}</p>}
              {summary.listed.length > 0 && (
                <ul className={styles.instances}>
                  {summary.listed.map((i) => (
                    <InstanceRow key={i.uuid} instance={i} now={now} />
                  ))}
                </ul>
              )}
              {summary.older > 0 && <p className={styles.note}>{t("computer.fleet.older", { n: summary.older })}</p>}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
