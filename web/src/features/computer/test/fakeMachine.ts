// This computer as the fake native side tells it: the VM tool's and the runner's answers (the
// test changes them between calls), a keyring, the host name, and the VM and runner commands
// answering null until a test scripts them otherwise.
import type { BrokerStatus, LimaInfo } from "../../../native/contract";
import type { FakeBridge } from "../../../test/fakeBridge";

export interface FakeMachine {
  info: LimaInfo;
  runner: BrokerStatus;
  keyring: Map<string, string>;
}

export function fakeMachine(bridge: FakeBridge, info: Partial<LimaInfo> = {}): FakeMachine {
  const m: FakeMachine = {
    info: { limactl: null, version: null, app_managed: false, lima_home: "/h/.merovant/lima", vm: null, ...info },
    runner: {
      vm_running: true,
      image_digest: null,
      image_arch: null,
      container: "missing",
      started_at: null,
      instance_uuid: null,
      group_uuid: null,
    },
    keyring: new Map(),
  };
  bridge.command("lima_info", () => m.info);
  bridge.command("broker_status", () => m.runner);
  bridge.command("secure_get", ({ key }) => m.keyring.get(key) ?? null);
  bridge.command("secure_set", ({ key, value }) => {
    m.keyring.set(key, value);
    return null;
  });
  bridge.command("secure_delete", ({ key }) => {
    m.keyring.delete(key);
    return null;
  });
  bridge.command("local_engine_status", () => ({ os: "linux", arch: "x86_64", needs_vm: false, lima: null, vm: null, other_engines: [] }));
  bridge.plugin("plugin:os|hostname", () => "atlas");
  for (const c of ["lima_start", "lima_stop", "lima_delete", "lima_set_resources", "lima_create", "broker_stop", "broker_start"] as const) {
    bridge.command(c, () => null);
  }
  return m;
}
