// @vitest-environment jsdom
// Settings → Notifications, the Needs-you part: on or off, banners, and quiet hours with their
// times; what each choice keeps on this computer and which choices the others switch off.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { makeServices } from "../../app/compose";
import { SessionProvider, type AppServices } from "../../app/services";
import { startLanguage } from "../../i18n/i18n";
import { ManualClock } from "../../lib/clock";
import { cachedDataCleared } from "../../lib/persisted";
import AttentionSettings from "./AttentionSettings";

let services: AppServices;
beforeEach(() => {
  localStorage.clear();
  cachedDataCleared.emit();
  localStorage.setItem("desktop.locale", "en");
  startLanguage();
  services = makeServices({ clock: new ManualClock() });
  render(
    <SessionProvider services={services}>
      <AttentionSettings />
    </SessionProvider>,
  );
});
afterEach(() => {
  cleanup();
  services.dispose();
  cachedDataCleared.emit();
});

const box = (name: RegExp) => screen.getByRole<HTMLInputElement>("checkbox", { name });
const time = (name: RegExp) => screen.queryByLabelText<HTMLInputElement>(name);
const stored = () => JSON.parse(localStorage.getItem("vistrel.attention.prefs") ?? "null");
/** What the part shows: each checkbox and time as checked/value and whether it can be changed. */
const shown = () => ({
  enabled: [box(/^Needs you/).checked, box(/^Needs you/).disabled],
  banners: [box(/^Banners/).checked, box(/^Banners/).disabled],
  quiet: [box(/^Quiet hours/).checked, box(/^Quiet hours/).disabled],
  times: time(/^Quiet from/) && [time(/^Quiet from/)!.value, time(/^Quiet until/)!.value, time(/^Quiet from/)!.disabled],
});

describe("the Needs-you settings", () => {
  it("quiet hours start at 22:00 to 08:00, keep the times the person sets, and go when switched off", () => {
    expect(shown()).toEqual({ enabled: [true, false], banners: [true, false], quiet: [false, false], times: null });
    fireEvent.click(box(/^Quiet hours/));
    expect(shown()).toMatchObject({ quiet: [true, false], times: ["22:00", "08:00", false] });
    fireEvent.change(time(/^Quiet from/)!, { target: { value: "23:30" } });
    fireEvent.change(time(/^Quiet until/)!, { target: { value: "06:45" } });
    expect(shown().times).toEqual(["23:30", "06:45", false]);
    expect(stored()).toEqual({ enabled: true, banners: true, quietStart: "23:30", quietEnd: "06:45" });
    // A time field cleared half-way keeps the time it had.
    fireEvent.change(time(/^Quiet until/)!, { target: { value: "" } });
    expect(services.attention.prefs.get()).toMatchObject({ quietStart: "23:30", quietEnd: "06:45" });
    fireEvent.click(box(/^Quiet hours/));
    expect(shown()).toMatchObject({ quiet: [false, false], times: null });
    expect(stored()).toEqual({ enabled: true, banners: true, quietStart: "", quietEnd: "" });
  });

  it("banners off turns quiet hours off to the touch; Needs you off turns off both", () => {
    fireEvent.click(box(/^Quiet hours/));
    fireEvent.click(box(/^Banners/));
    expect(shown()).toEqual({ enabled: [true, false], banners: [false, false], quiet: [true, true], times: ["22:00", "08:00", true] });
    expect(stored()).toMatchObject({ banners: false });
    fireEvent.click(box(/^Banners/));
    fireEvent.click(box(/^Needs you/));
    expect(shown()).toEqual({ enabled: [false, false], banners: [true, true], quiet: [true, true], times: ["22:00", "08:00", true] });
    expect(stored()).toEqual({ enabled: false, banners: true, quietStart: "22:00", quietEnd: "08:00" });
    act(() => services.attention.prefs.update({ enabled: true }));
    expect(shown().enabled).toEqual([true, false]);
    expect(shown().banners).toEqual([true, false]);
  });
});
