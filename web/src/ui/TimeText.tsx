// A time as a person reads it (minutes ago, today's time or a date), with the full date and time
// on hover; `also` adds lines to that hover for facts that matter only on a closer look.
import { useI18n } from "../i18n/i18n";
import { useStore } from "../services/services";
import { fullTime, shortTime, type When } from "../lib/times";

export function TimeText({ when, also = [], className }: { when: When; also?: string[]; className?: string }) {
  const { locale } = useI18n();
  const { clock } = useStore();
  const text = shortTime(when, clock.now(), locale);
  if (!text) return null;
  const date = new Date(when);
  return (
    <time className={className} dateTime={date.toISOString()} title={[fullTime(date, locale), ...also].join("\n")}>
      {text}
    </time>
  );
}
