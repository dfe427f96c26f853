// @vitest-environment jsdom
// Agents an earlier page left running end when the page's first features are made; the coding
// feature, which joins after the first view, keeps every agent that runs by then.
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeServices, type AppServices, type FirstServices } from "../../app/compose";
import { composeFirst } from "../../app/composeFirst";
import { makeCore } from "../../app/core";
import { asBrowser, flush as settle, installFakeBridge } from "../../test/setup";
import { startFeatures } from "../../app/start";
import { ManualClock } from "../../lib/clock";
import { endAgentsLeftRunning } from "./leftRunning";
import { ENGINE, FakeAcp, flush, readyAgent } from "./test/fakeAcp";

describe("agents left running", () => {
  afterEach(() => asBrowser());

  it("in the app, the first features' making ends every agent that runs, before the rest can start one", async () => {
    const bridge = installFakeBridge();
    let running = ["left-1", "left-2"];
    bridge.command("acp_list", () => running);
    bridge.command("acp_stop", ({ handle }) => {
      running = running.filter((h) => h !== handle);
      return null;
    });
    const core = makeCore<AppServices, FirstServices>({ clock: new ManualClock() });
    const first = composeFirst(core);
    await settle();
    expect(bridge.calls.filter((c) => c.cmd.startsWith("acp_")).map((c) => [c.cmd, c.args])).toEqual([
      ["acp_list", {}],
      ["acp_stop", { handle: "left-1" }],
      ["acp_stop", { handle: "left-2" }],
    ]);
    expect(running).toEqual([]);
    first.dispose();
  });

  it("ends every agent that runs", async () => {
    const acp = new FakeAcp();
    acp.alive.push("left-1", "left-2");
    await endAgentsLeftRunning(acp);
    expect(acp.stopped).toEqual(["left-1", "left-2"]);
    expect(acp.alive).toEqual([]);
  });

  it("a list that fails ends nothing, and a stop that fails does not keep the others running", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const acp = new FakeAcp();
    acp.alive.push("left-1");
    acp.running = () => Promise.reject("The list failed.");
    await endAgentsLeftRunning(acp);
    expect(acp.stopped).toEqual([]);
    expect(warn).toHaveBeenCalledWith("acp: couldn't list the running agents:", "The list failed.");
    warn.mockRestore();

    const flaky = new FakeAcp();
    flaky.alive.push("left-1", "left-2");
    const stop = flaky.stop;
    flaky.stop = (handle) => (handle === "left-1" ? Promise.reject("gone") : stop(handle));
    await endAgentsLeftRunning(flaky);
    expect(flaky.alive).toEqual(["left-1"]);
    expect(flaky.stopped).toEqual(["left-2"]);
  });

  it("the coding feature, joining after agents started, keeps them and starts its own beside them", async () => {
    const acp = new FakeAcp();
    acp.alive.push("started-before-it-joined");
    acp.auto = readyAgent();
    const services = makeServices({ clock: new ManualClock(), coding: { native: acp, desktop: () => true } });
    const stop = startFeatures(services.lateSteps);
    await flush();
    expect(acp.stopped).toEqual([]);
    const handle = await services.coding.sessions.start(ENGINE, "/work/app");
    await flush();
    expect(acp.alive).toEqual(["started-before-it-joined", handle]);
    expect(acp.stopped).toEqual([]);
    stop();
    services.dispose();
  });
});
