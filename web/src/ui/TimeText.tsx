// A time as a person reads it (minutes ago, today's time or a date), with the full date and time
// on hover; `also` adds lines to that hover for facts that matter only on a closer look.
import { useEffect, useState } from "react";
import { useI18n } from "../i18n/i18n";
import { useStore } from "../services/services";
import { fullTime, shortTime, type When } from "../lib/times";

const MINUTE_MS = 60_000;
const HOUR_MS = 60 * MINUTE_MS;

export function TimeText({ when, also = [], className }: { when: When; also?: string[]; className?: string }) {
  const { locale } = useI18n();
  const { clock } = useStore();
  const [minutes, setMinutes] = useState(0);
  const now = clock.now();
  const at = new Date(when).getTime();
  // "5 minutes ago" must not stay 5 minutes: within the hour it is read again each minute.
  const recent = now - at < HOUR_MS;
  useEffect(() => {
    if (!recent) return;
    const id = clock.setTimeout(() => setMinutes((n) => n + 1), MINUTE_MS);
    return () => clock.clearTimeout(id);
  }, [clock, recent, minutes]);
  const text = shortTime(when, now, locale);
  if (!text) return null;
  return (
    <time className={className} dateTime={new Date(at).toISOString()} title={[fullTime(at, locale), ...also].join("\n")}>
      {text}
    </time>
  );
}
