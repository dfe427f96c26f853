// Deep links queued by the native side: taken at start and on every "deeplink://pending".
import { invoke, listenUntilStopped } from "../../native";
import { sleep, type Clock } from "../../lib/clock";
import { decodeOr, listOf, v } from "../../lib/decode";
import type { AppSession } from "../../session/appSession";
import { parseOpenLink } from "./links";
import type { Navigation } from "./navigation";

export const SETTLE_CHECK_MS = 100;
export const SETTLE_CHECKS = 150;

const linkTexts = listOf(v.string());

/** Whether the phase settled: signed out, or signed in with an identity. */
function settled(session: AppSession): boolean {
  const s = session.get();
  return s.phase === "signedOut" || (s.phase === "signedIn" && s.identity !== null);
}

/** Waits up to 15 s (checking every 100 ms) for the sign-in state to settle. */
export async function untilSignInSettles(session: AppSession, clock: Clock): Promise<void> {
  for (let i = 0; i < SETTLE_CHECKS && !settled(session); i++) await sleep(clock, SETTLE_CHECK_MS);
}

/**
 * Takes the queued links; once the window is signed in (waiting up to 15 s for the phase to
 * settle) opens the last one that parses. Links taken while signed out are dropped.
 */
export async function takeDeepLinks(session: AppSession, navigation: Navigation, clock: Clock): Promise<void> {
  let links: string[];
  try {
    links = decodeOr(linkTexts, await invoke("deeplink_take"), []);
  } catch {
    return;
  }
  if (links.length === 0) return;
  await untilSignInSettles(session, clock);
  const s = session.get();
  if (s.phase !== "signedIn" || !s.identity) return;
  const target = links
    .map(parseOpenLink)
    .filter((t) => t !== null)
    .at(-1);
  if (target) navigation.navigateTo(target);
}

/** Listens to "deeplink://pending" and takes the queued links once now; answers the stop. */
export function startDeepLinks(session: AppSession, navigation: Navigation, clock: Clock): () => void {
  const take = () => void takeDeepLinks(session, navigation, clock);
  const stop = listenUntilStopped("deeplink://pending", take);
  take();
  return stop;
}
