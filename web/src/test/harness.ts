// A signed-in session at the fake platform with the assistant and Needs-you features composed on
// it, a manual clock, and recorded notifications. Streams connect to the fake platform for real.
import { afterAll, afterEach, beforeAll, beforeEach, expect } from "vitest";
import { setTestPlatform } from "../config/services";
import type { ManualClock } from "../lib/clock";
import { Trail } from "../lib/trail";
import type { ViewSnapshot } from "../session/snapshot";
import { FakePlatform } from "./fakePlatform";
import { FakeSurface, FakeZan } from "./fakeZan";
import { endTestSessions, testSession, type TestSession } from "./session";
import { wsOpener } from "./wsOpener";
import { Navigation } from "../features/navigation/navigation";
import type { DesktopNotification } from "../features/notifications/texts";
import { Attention } from "../features/attention/feed";
import { Assistant } from "../features/assistant/assistant";

const done = (state_data: Record<string, unknown>) => ({ is_terminal: true, state_data });

/** The board and organization workflows a session reads when it starts, answered empty. */
export function quietBoard(platform: FakePlatform): void {
  for (const w of [
    "staff.get-active-pipelines",
    "data.agents.list-sessions",
    "data.runner.list-groups",
    "data.runner.list-executions",
    "identity.membership.query-by-user",
    "identity.user.whoami",
  ])
    platform.workflow(w, () => done({}));
}

/**
 * The fake platform of a test file: started once; before each test forgotten and set up again
 * with a quiet board, the assistant's conversations and the Home surface. Sessions end after each.
 */
export function fakePlatformPerTest(): { platform: FakePlatform; zan: FakeZan; surface: FakeSurface } {
  const fake = {} as { platform: FakePlatform; zan: FakeZan; surface: FakeSurface };
  beforeAll(async () => {
    fake.platform = await new FakePlatform().start();
    setTestPlatform(fake.platform.origin);
  });
  afterAll(() => fake.platform.stop());
  afterEach(() => endTestSessions());
  beforeEach(() => {
    localStorage.clear();
    fake.platform.reset();
    fake.platform.onStreamConnect = () => {};
    quietBoard(fake.platform);
    fake.zan = new FakeZan(fake.platform);
    fake.surface = new FakeSurface(fake.platform);
  });
  return fake;
}

export interface Harness extends TestSession {
  assistant: Assistant;
  attention: Attention;
  navigation: Navigation;
  notified: DesktopNotification[];
  opener: ReturnType<typeof wsOpener>;
  /** Window focus and blur, as the feed hears them. */
  window: EventTarget;
}

/** Composes the features on a test session; `start()` signs in and arms them. */
export function harness(
  options: { clock?: ManualClock; withAttention?: boolean; fetch?: typeof fetch } = {},
): Harness & { start(): Promise<void> } {
  const t = testSession({ ...(options.clock ? { clock: options.clock } : {}), ...(options.fetch ? { fetch: options.fetch } : {}) });
  const trail = new Trail<ViewSnapshot>();
  trail.bindTrail(
    () => {
      const s = t.view.get();
      return {
        home: `${s.mode}|${s.section}`,
        focus: JSON.stringify(s.conversationId),
        label: s.section,
        mode: s.mode,
        section: s.section,
        target: s.target,
        conversationId: s.conversationId,
      };
    },
    (v) => t.view.patch({ mode: v.mode, section: v.section, target: v.target, conversationId: v.conversationId }),
  );
  const navigation = new Navigation(t.session, t.view, trail);
  const notified: DesktopNotification[] = [];
  const notify = async (n: DesktopNotification) => void notified.push(n);
  const opener = wsOpener();
  const target = new EventTarget();
  const assistant = new Assistant({ session: t.session, navigation, toasts: t.toasts, clock: t.clock, notify, openStream: opener });
  const attention = new Attention({
    session: t.session,
    navigation,
    toasts: t.toasts,
    clock: t.clock,
    notify,
    handoff: assistant,
    follow: (action) => trail.follow(action),
    target,
    openStream: opener,
  });
  t.session.attach(options.withAttention === false ? [assistant.parts] : [attention.parts, assistant.parts]);
  return {
    ...t,
    assistant,
    attention,
    navigation,
    notified,
    opener,
    window: target,
    start: async () => {
      await t.session.start();
      await until(() => t.session.get().phase === "signedIn" && t.session.org() !== null);
    },
  };
}

const tick = () => new Promise((r) => setTimeout(r, 5));

/**
 * Waits (in real time, for the fake platform's answers) until `test` holds. The bound is time, not
 * a count of turns: on a busy machine a turn takes far longer than its 5 ms, and the answers with it.
 */
export async function until(test: () => boolean, withinMs = 60_000): Promise<void> {
  const deadline = Date.now() + withinMs;
  while (!test() && Date.now() < deadline) await tick();
  expect(test()).toBe(true);
}

/** Settles a promise whose waits are on the manual clock: moves it on by `stepMs` between answers. */
export async function drive<T>(clock: ManualClock, work: Promise<T>, stepMs = 250, maxSteps = 20_000): Promise<T> {
  let settled = false;
  const watched = work.finally(() => (settled = true));
  watched.catch(() => {});
  for (let i = 0; i < maxSteps && !settled; i++) {
    await tick();
    if (!settled) clock.advance(stepMs);
  }
  return watched;
}

/** Lets answers in flight arrive without moving the clock. */
export const settle = async (n = 20) => {
  for (let i = 0; i < n; i++) await tick();
};
