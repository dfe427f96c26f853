// Renders the current view from the registry: the section's or mode's view, and beside it the
// selected item's pane when its kind has one. Views load on first use; a view that fails to
// load says so and offers a reload instead of leaving a blank window.
import { Component, Suspense, type ReactNode } from "react";
import { useI18n, type MessageKey } from "../i18n/i18n";
import { shallowEqual } from "../lib/store";
import { CenteredSpinner } from "../ui/Spinner";
import { Problem } from "../ui/ViewParts";
import { Elsewhere } from "../features/navigation/Elsewhere";
import { useView } from "../features/navigation/view";
import { views } from "./views";

class LoadBoundary extends Component<{ children: ReactNode; fallback: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown) {
    console.error("view failed:", error);
  }
  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}

function LoadFailed() {
  const { t } = useI18n();
  return (
    <Problem
      action={
        <button className="button small" onClick={() => window.location.reload()}>
          {t("view.reload")}
        </button>
      }
    >
      <p>
        <strong>{t("view.failed")}</strong>
      </p>
      <p>{t("view.failedHint")}</p>
    </Problem>
  );
}

export function ViewHost() {
  const { t } = useI18n();
  const { mode, section, target } = useView((v) => ({ mode: v.mode, section: v.section, target: v.target }), shallowEqual);
  const View = mode === "vistrel" ? views.sections[section] : views.modes[mode];
  const Detail = target ? views.targets[target.kind] : undefined;
  const title = mode === "vistrel" ? t(`section.${section}` as MessageKey) : t(`mode.${mode}` as MessageKey);
  const main = View ? <View /> : <Elsewhere place={mode === "vistrel" ? section : mode} title={title} />;
  const loading = <CenteredSpinner label={t("app.loading")} />;
  return (
    <LoadBoundary key={`${mode}|${section}`} fallback={<LoadFailed />}>
      <Suspense fallback={loading}>
        {/* The list keeps its place in the tree when a detail opens beside it (focus and scroll stay). */}
        <div className={Detail && target ? "split" : "single"}>
          <div className="split-list">{main}</div>
          {Detail && target && (
            <div className="split-detail">
              <Suspense fallback={loading}>
                <Detail target={target} />
              </Suspense>
            </div>
          )}
        </div>
      </Suspense>
    </LoadBoundary>
  );
}
