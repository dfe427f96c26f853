import { describe, expect, it } from "vitest";
import { isBackShortcut, Trail, trailLabel, type TrailSnapshot } from "./trail";

function harness() {
  let view: TrailSnapshot = { home: "vistrel|overview", focus: "null", label: "Overview" };
  const trail = new Trail<TrailSnapshot>();
  trail.bindTrail(
    () => view,
    (s) => (view = s),
  );
  const go = (home: string, focus = "null", label = home) => (view = { home, focus, label });
  return { trail, go, view: () => view };
}

describe("navigation trail", () => {
  it("follows, goes back, and restores without pushing", () => {
    const { trail, go, view } = harness();
    trail.follow(() => go("vistrel|decisions", "null", "Decisions"));
    trail.follow(() => go("vistrel|decisions", '"d1"', "Decision d1"));
    expect(trail.get()).toMatchObject({ canGoBack: true, label: "Decisions", depth: 2 });
    expect(trail.back()).toBe(true);
    expect(view().home).toBe("vistrel|decisions");
    expect(trail.back()).toBe(true);
    expect(view().home).toBe("vistrel|overview");
    expect(trail.back()).toBe(false);
  });

  it.each([
    ["same home and focus is not pushed", { home: "vistrel|overview", focus: "null" }, false, 1],
    ["same home, other focus is pushed", { home: "vistrel|overview", focus: '"x"' }, false, 2],
    ["a replacing follow skips on the same home", { home: "vistrel|overview", focus: '"x"' }, true, 1],
  ])("%s", (_n, current, replace, depth) => {
    const { trail, go } = harness();
    trail.follow(() => go(current.home, current.focus)); // pushes the starting view (overview, no focus)
    trail.follow(() => go("other|page"), { replace });
    expect(trail.get().depth).toBe(depth);
  });

  it("keeps at most 30 snapshots, dropping the oldest", () => {
    const { trail, go } = harness();
    for (let i = 0; i < 40; i++) trail.follow(() => go(`m|p${i}`));
    expect(trail.snapshots()).toHaveLength(30);
    expect(trail.snapshots()[0].home).toBe("m|p9");
  });

  it("choose starts afresh; out goes back only when the top passes", () => {
    const { trail, go } = harness();
    trail.follow(() => go("a|1"));
    trail.choose(() => go("b|1"));
    expect(trail.get().depth).toBe(0);
    trail.follow(() => go("c|1"));
    expect(trail.out((s) => s.home === "nope")).toBe(false);
    expect(trail.out((s) => s.home === "b|1")).toBe(true);
  });

  it.each([
    ["Short title", "Short title"],
    ["Exactly twenty-eight chars!!", "Exactly twenty-eight chars!!"],
    ["A title that is much longer than allowed", "A title that is much longer…"],
  ])("label %s", (title, label) => {
    expect(trailLabel(title)).toBe(label);
  });

  it.each([
    [{ key: "[", ctrlKey: true, metaKey: false, altKey: false, shiftKey: false }, true],
    [{ key: "[", ctrlKey: false, metaKey: true, altKey: false, shiftKey: false }, true],
    [{ key: "[", ctrlKey: true, metaKey: false, altKey: true, shiftKey: false }, false],
    [{ key: "[", ctrlKey: true, metaKey: false, altKey: false, shiftKey: true }, false],
    [{ key: "[", ctrlKey: false, metaKey: false, altKey: false, shiftKey: false }, false],
  ])("back shortcut %j", (e, expected) => {
    expect(isBackShortcut(e)).toBe(expected);
  });
});
