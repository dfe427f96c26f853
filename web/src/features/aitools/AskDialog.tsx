// The dialog in which the person allows or denies an AI tool; one request at a time, the
// others counted below it. Closing it denies.
import * as Dialog from "@radix-ui/react-dialog";
import { useAiTools } from "./context";
import { useI18n } from "../../i18n/i18n";
import { useSelector } from "../../lib/store";
import styles from "./aitools.module.css";
import { displayName } from "./identity";
import { useFocusReturn } from "../../ui/focusReturn";

export function AskDialog() {
  const { aitools } = useAiTools();
  const queue = useSelector(aitools.asks, (s) => s.queue);
  const { t } = useI18n();
  const request = queue[0];
  const focusBack = useFocusReturn(request !== undefined);
  if (!request) return null;
  const name = displayName(request.client);
  const calls = request.client !== name;
  const org = request.orgName;
  const more = queue.length - 1;
  let started: string;
  if (request.program === null) started = calls ? t("ask.unknownProgramCalls", { client: request.client }) : t("ask.unknownProgram");
  else
    started = calls
      ? t("ask.startedByCalls", { program: request.program, client: request.client })
      : t("ask.startedBy", { program: request.program });
  return (
    <Dialog.Root key={request.id} open onOpenChange={(open) => !open && aitools.asks.answer(request.id, "denied")}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className={`dialog ${styles.ask}`} aria-describedby={`ask-${request.id}`} onCloseAutoFocus={focusBack}>
          <Dialog.Title>{t("ask.title", { name })}</Dialog.Title>
          <div className={styles.lines} id={`ask-${request.id}`}>
            <p>{t("ask.wants", { name, who: request.email || t("ask.you"), org })}</p>
            <p className="muted">{started}</p>
            {request.program === null && <p className="muted">{t("ask.onlyThisCall")}</p>}
            <p>{t("ask.read")}</p>
            <p>{t("ask.cannotDecide")}</p>
            <p>{t("ask.keepsOrg", { org })}</p>
            <p className="muted">{t("ask.revoke")}</p>
            {more > 0 && (
              <p className="muted" role="status">
                {t("ask.more", { n: more })}
              </p>
            )}
          </div>
          <div className="dialog-actions">
            <button className="button" onClick={() => aitools.asks.answer(request.id, "denied")}>
              {t("ask.deny")}
            </button>
            <button className="button primary" onClick={() => aitools.asks.answer(request.id, "allowed")}>
              {t("ask.allow")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
