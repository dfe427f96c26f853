// The AppSession's one state record: phases, identity, tokens, the organizations and the board.
// Where the window is (section, mode, selection) is the navigation's record, not this one.
import type { OrgId } from "./orgId";
import type { Identity } from "./platform";
import type { Board } from "./board";

export type Phase = "launching" | "signedOut" | "signingIn" | "onboarding" | "signedIn";
export type OnboardingStep = "workspace" | "subscribe" | "setup";
export const SESSION_EXPIRED = "Your session expired. Sign in again.";
export const ORG_SCOPE_KEY = "desktop.orgScope";
export const ONBOARDING_SETUP_KEY = "vistrel.onboarding.setup";

/** One of the person's organizations: `uuid` as the platform wrote it, `id` to compare. */
export interface Organization {
  uuid: string;
  id: OrgId;
  name: string;
}

export interface AppState {
  phase: Phase;
  identity: Identity | null;
  accessToken: string | null;
  error?: string;
  /** The sign-in page's address while the person finishes in the browser (to copy there by hand). */
  signInAddress: string | null;
  board: Board;
  hasLoaded: boolean;
  refreshing: boolean;
  userRefreshing: boolean;
  liveConnected: boolean;
  onboardingAccount: { userUuid: string; email: string; name: string } | null;
  onboardingStep: OnboardingStep;
  organizations: Organization[];
  workflowOrgUuid: OrgId | null;
  orgSwitching: "unknown" | "available" | "unavailable";
  globalOrgUuid: OrgId | null;
  busyDecisions: string[];
  busySessions: string[];
  stopRequested: string[];
  inspectorGeneration: number;
}

export function initialState(): AppState {
  return {
    phase: "launching",
    identity: null,
    accessToken: null,
    signInAddress: null,
    board: emptyBoard(),
    hasLoaded: false,
    refreshing: false,
    userRefreshing: false,
    liveConnected: false,
    onboardingAccount: null,
    onboardingStep: "workspace",
    organizations: [],
    workflowOrgUuid: null,
    orgSwitching: "unknown",
    globalOrgUuid: null,
    busyDecisions: [],
    busySessions: [],
    stopRequested: [],
    inspectorGeneration: 0,
  };
}

export type StateUpdate = Partial<AppState> & { notice?: string };

/** The board before its first refresh. */
export const emptyBoard = (): Board => ({
  sessions: [],
  pipelines: [],
  decisions: [],
  groups: [],
  executions: [],
  decisionsTotal: 0,
  errors: {},
  failureKinds: {},
  decisionsFresh: false,
  pending: [],
  loaded: [],
  loadedAt: {},
});
