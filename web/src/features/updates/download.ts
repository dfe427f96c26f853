// An update's download and install, its progress told through a channel. The updater loads this
// module when an install starts (updater.ts): a start goes without it.
import { Channel, plugin } from "../../native";
import type { UpdateEvent } from "../../native/contract";

export function downloadAndInstall(rid: number, onEvent: (e: UpdateEvent) => void): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const channel = new Channel<UpdateEvent>(onEvent);
    plugin("plugin:updater|download_and_install", { onEvent: channel.toJSON(), rid }).then(() => resolve(), reject);
  });
}
