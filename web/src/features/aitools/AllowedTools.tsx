// The AI tools the person allowed to act as them, with revoking.
import { useAiTools } from "./context";
import { useI18n } from "../../i18n/i18n";
import { useSelector, useStoreState } from "../../lib/store";
import styles from "./aitools.module.css";
import { grantsOf, type Grant } from "./grants";
import { displayName } from "./identity";
import { relativeTime } from "../../lib/times";

function GrantRow({ grant, now }: { grant: Grant; now: number }) {
  const { aitools, toasts } = useAiTools();
  const { t, locale } = useI18n();
  const name = displayName(grant.client);
  const line =
    t("aitools.allowed.line", {
      who: grant.email || t("ask.you"),
      org: grant.orgName || t("aitools.allowed.anOrg"),
      time: relativeTime(grant.grantedAt, now, locale),
    }) + (grant.lastUsedAt ? t("aitools.allowed.lastUsed", { time: relativeTime(grant.lastUsedAt, now, locale) }) : "");
  const revoke = () =>
    void toasts.undoable(t("aitools.allowed.revoked", { name }), async () => {
      const undo = aitools.revoke(grant);
      return () => undo();
    });
  return (
    <li className={styles.tool}>
      <span className={styles.toolText}>
        <span className={styles.toolName}>{name}</span>
        <span className={styles.detail}>{line}</span>
        {grant.program && (
          <span className={styles.program} title={grant.program}>
            {grant.program}
          </span>
        )}
      </span>
      <button className="button small" aria-label={t("aitools.allowed.revokeLabel", { name })} onClick={revoke}>
        {t("aitools.allowed.revoke")}
      </button>
    </li>
  );
}

export function AllowedTools() {
  const { aitools, session, clock } = useAiTools();
  const { t } = useI18n();
  const user = useSelector(session, (s) => (s.phase === "signedIn" ? (s.identity?.userUuid ?? null) : null));
  const all = useStoreState(aitools.grants);
  const mine = user ? grantsOf(all, user) : [];
  return (
    <section className={styles.block} aria-labelledby="aitools-allowed">
      <h3 id="aitools-allowed">{t("aitools.allowed.title")}</h3>
      {mine.length === 0 ? (
        <p className="muted">{t("aitools.allowed.none")}</p>
      ) : (
        <ul className={styles.tools}>
          {mine.map((g) => (
            <GrantRow key={g.key} grant={g} now={clock.now()} />
          ))}
        </ul>
      )}
    </section>
  );
}
