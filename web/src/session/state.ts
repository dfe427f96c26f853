// The AppSession's one state record: phases, identity, the board, the view and the organizations.
import { storage } from "../lib/storage";
import type { OrgId } from "./orgId";
import type { Identity } from "./platform";
import { WORKSPACE_MODES, type OpenTarget, type PlimDeepLink, type Section, type WorkspaceMode } from "./places";
import { emptyBoard, type Board } from "./board";

export type Phase = "launching" | "signedOut" | "signingIn" | "onboarding" | "signedIn";
export type OnboardingStep = "workspace" | "subscribe" | "setup";
export const SESSION_EXPIRED = "Your session expired. Sign in again.";
export const CHATS_ONLY_KEY = "desktop.chatsOnly";
export const ORG_SCOPE_KEY = "desktop.orgScope";
export const ONBOARDING_SETUP_KEY = "vistrel.onboarding.setup";
export const MODE_KEY = "app.mode";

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
  board: Board;
  hasLoaded: boolean;
  refreshing: boolean;
  userRefreshing: boolean;
  liveConnected: boolean;
  section: Section;
  mode: WorkspaceMode;
  /** The selected item of the current view. */
  target: OpenTarget | null;
  conversationId: string | null;
  plimChatId: string | null;
  plimDeepLink: PlimDeepLink | null;
  chatsOnly: boolean;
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

export function readMode(): WorkspaceMode {
  const v = storage.get(MODE_KEY);
  return WORKSPACE_MODES.find((m) => m === v) ?? "vistrel";
}

export function initialState(): AppState {
  return {
    phase: "launching",
    identity: null,
    accessToken: null,
    board: emptyBoard(),
    hasLoaded: false,
    refreshing: false,
    userRefreshing: false,
    liveConnected: false,
    section: "overview",
    mode: readMode(),
    target: null,
    conversationId: null,
    plimChatId: null,
    plimDeepLink: null,
    chatsOnly: storage.get(CHATS_ONLY_KEY) === "1",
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
