// Shared test helpers: a fake native side in place, or none ("a browser").
import { setNativeBridgeForTests } from "../native/bridge";
import { resetDesktopCheckForTests } from "../native";
import { FakeBridge } from "./fakeBridge";

export function installFakeBridge(): FakeBridge {
  const bridge = new FakeBridge();
  setNativeBridgeForTests(bridge);
  resetDesktopCheckForTests();
  return bridge;
}

export function asBrowser(): void {
  setNativeBridgeForTests(null);
  resetDesktopCheckForTests();
}

/** Lets pending promise callbacks run. */
export const flush = async (times = 5) => {
  for (let i = 0; i < times; i++) await new Promise((r) => setTimeout(r, 0));
};
