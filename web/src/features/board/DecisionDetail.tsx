// One decision: what it asks, its facts and choices. It is answered on the platform's website.
import { openExternal } from "../../native";
import { useSession } from "../../services/services";
import { useI18n } from "../../i18n/i18n";
import type { OpenTarget } from "../../session/places";
import { Empty } from "../../ui/ViewParts";
import { Markdown } from "../../ui/Markdown";
import { momentText } from "../../lib/times";
import { isFounderDecision } from "../../session/boardParts";
import { choiceText } from "./status";
import { DetailFrame } from "./DetailFrame";
import { isWebLink, webLinks } from "./webLinks";
import styles from "./board.module.css";
import * as detailTexts from "./detailMessages";

/** The texts this view draws, which its module brings (views.ts). */
export { detailTexts };

export default function DecisionDetail({ target }: { target: OpenTarget }) {
  const { t, locale } = useI18n();
  const decision = useSession((s) => s.board.decisions.find((d) => d.envelopeUuid === target.id) ?? null);
  if (!decision) {
    return (
      <DetailFrame title={t("board.details")}>
        <Empty>{t("decision.gone")}</Empty>
      </DetailFrame>
    );
  }
  const open = (url: string) => void openExternal(url).catch(() => {});
  const since = momentText(decision.createdAt, locale);
  return (
    <DetailFrame title={decision.headline || decision.kind}>
      <p className={styles.meta}>
        {t("decision.from", { actor: decision.actorName })}
        {since && (
          <>
            {" · "}
            <span>{t("decision.waitingSince", { date: since })}</span>
          </>
        )}
        {isFounderDecision(decision) && <span className={styles.tag}>{t("decisions.founder")}</span>}
      </p>
      {decision.detail && <Markdown text={decision.detail} />}
      {decision.recommendedAction && (
        <section aria-label={t("decision.recommended")}>
          <h3>{t("decision.recommended")}</h3>
          <Markdown text={decision.recommendedAction} />
        </section>
      )}
      {decision.facts.length > 0 && (
        <section aria-label={t("decision.facts")}>
          <h3>{t("decision.facts")}</h3>
          <dl className={styles.facts}>
            {decision.facts.slice(0, 30).map((f, i) => (
              <div key={i}>
                <dt>{f.label}</dt>
                <dd>{f.value}</dd>
              </div>
            ))}
          </dl>
        </section>
      )}
      {decision.allowedDecisions.length > 0 && (
        // What the decision can come to, read as facts: answering happens on the website.
        <section aria-labelledby="decision-options">
          <h3 id="decision-options">{t("decision.choices")}</h3>
          <ul className={styles.options}>
            {decision.allowedDecisions.map((c) => (
              <li key={c.decision}>
                <span className={styles.optionLabel}>{choiceText(c)}</span>
                {c.description && <span className={styles.optionWhat}>{` — ${c.description}`}</span>}
              </li>
            ))}
          </ul>
        </section>
      )}
      {decision.links.some(isWebLink) && (
        <section aria-label={t("decision.links")}>
          <h3>{t("decision.links")}</h3>
          <ul className={styles.links}>
            {decision.links
              .filter(isWebLink)
              .slice(0, 20)
              .map((url) => (
                <li key={url}>
                  <button className="link" onClick={() => open(url)}>
                    {url}
                  </button>
                </li>
              ))}
          </ul>
        </section>
      )}
      <div className={styles.answer}>
        <button className={decision.canDecide ? "button primary" : "button"} onClick={() => open(webLinks.decision(decision.envelopeUuid))}>
          {decision.canDecide ? t("decision.answer") : t("board.openWeb")}
        </button>
        <p className={styles.note}>{decision.canDecide ? t("decision.answerNote") : t("decision.followNote")}</p>
      </div>
    </DetailFrame>
  );
}
