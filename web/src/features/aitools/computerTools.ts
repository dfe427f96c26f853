// The five computer tools: judged in order by the sign-in, the person's switch, the grant, the
// tool's own permission and the platform, then by the native gate, with the epoch compared
// after every wait so a permission withdrawn meanwhile wins over the action.
import { invoke } from "../../native";
import type { ComputerUsePermissions, ComputerUseRequest, ToolAnswer } from "../../native/contract";
import { COMPUTER_TOOLS, readArgs, type ComputerToolName } from "./catalogue";
import { callerId, type ComputerUse } from "./computerUse";
import * as T from "./texts";

export const isComputerTool = (name: string): name is ComputerToolName => (COMPUTER_TOOLS as readonly string[]).includes(name);

const OTHER_PLATFORM: ComputerUsePermissions = { platform: "other", screenRecording: "unavailable", accessibility: "unavailable" };

/** The OS permissions as the page reads them: absent or unknown values read as unavailable. */
export async function readPermissions(): Promise<ComputerUsePermissions> {
  try {
    const p = await invoke("computer_use_permissions");
    const state = (s: unknown) => (s === "granted" || s === "not-granted" ? s : "unavailable");
    return {
      platform: p?.platform === "macos" ? "macos" : "other",
      screenRecording: state(p?.screenRecording),
      accessibility: state(p?.accessibility),
    };
  } catch {
    return OTHER_PLATFORM;
  }
}

/** Opens the system's settings at the permission named. */
export async function openPermissionSettings(which: "screen" | "accessibility"): Promise<void> {
  await invoke("computer_use_open_settings", { which });
}

export interface ComputerDeps {
  computerUse: ComputerUse;
  /** Whether the tool holds a grant of this person (read again at every check). */
  granted(user: string): boolean;
  /** The person signed in now, or null; read again at every check. */
  person(): string | null;
  sendGate(): Promise<void>;
}

const answer = (text: string, isError = true): ToolAnswer => ({ text, isError });

export async function runComputerTool(deps: ComputerDeps, tool: string, key: string, args: unknown): Promise<ToolAnswer> {
  if (!isComputerTool(tool)) return answer(T.CU_BAD_INPUT);
  const { platform } = await readPermissions();
  const user = deps.person();
  const check = (): string | null => {
    const now = deps.person();
    if (!now || now !== user) return T.CU_SIGNED_OUT;
    if (!deps.computerUse.enabled(now)) return T.CU_OFF;
    if (!deps.granted(now)) return T.CU_NO_GRANT;
    if (!deps.computerUse.isAllowed(now, key)) return T.CU_TOOL_OFF;
    if (platform !== "macos") return T.CU_PLATFORM;
    return null;
  };
  const first = check();
  if (first || !user) return answer(first ?? T.CU_SIGNED_OUT);
  const epoch = deps.computerUse.epoch;
  await deps.sendGate();
  const again = check();
  if (again) return answer(again);
  if (deps.computerUse.epoch !== epoch) return answer(T.CU_OFF);

  // The declared arguments that came go on as they came: the native action reads and judges them.
  const payload = { ...readArgs(tool, args), action: tool, callerId: callerId(user, key), epoch } as ComputerUseRequest;
  let result: ToolAnswer;
  try {
    result = await invoke("computer_use_perform", { payload });
  } catch (error) {
    return answer(error instanceof Error ? error.message : T.CU_BAD_INPUT);
  }
  const now = deps.person();
  if (!now || now !== user) return answer(T.CU_SIGNED_OUT);
  if (!deps.computerUse.enabled(now)) return answer(T.CU_OFF);
  if (!deps.computerUse.isAllowed(now, key)) return answer(T.CU_TOOL_OFF);
  if (deps.computerUse.epoch !== epoch) return answer(T.CU_OFF);
  if (result.isError) return answer(result.text);
  return { text: result.text, isError: false, ...(result.imagePng ? { imagePng: result.imagePng } : {}) };
}
