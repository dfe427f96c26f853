// The moment of something, as every screen shows it ("Dec 15, 2026, 04:29"); `also` adds a hover
// for facts that matter only on a closer look.
import { useI18n } from "../i18n/i18n";
import { machineTime, momentText, type When } from "../lib/times";

export function TimeText({ when, also = [], className }: { when: When; also?: string[]; className?: string }) {
  const { locale } = useI18n();
  const text = momentText(when, locale);
  if (!text) return null;
  return (
    <time className={className} dateTime={machineTime(when)} title={also.length ? also.join("\n") : undefined}>
      {text}
    </time>
  );
}
