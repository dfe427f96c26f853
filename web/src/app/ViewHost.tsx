// Renders the current view from the registry: the section's or mode's view, and beside it the
// selected item's pane when its kind has one. Views load on first use; a view that fails to
// load says so and offers a reload instead of leaving a blank window.
import { Component, Suspense, useEffect, useLayoutEffect, useRef, type ReactNode } from "react";
import { useI18n, type MessageKey } from "../i18n/i18n";
import { addTexts } from "../i18n/catalogs";
import { shallowEqual } from "../lib/store";
import { Spinner } from "../ui/Spinner";
import { whenIdle } from "../lib/idle";
import { useCore } from "./services";
import { Problem } from "../ui/ViewParts";
import { lazyView } from "../lib/lazyView";
import { shownNote, useView } from "../features/navigation/view";
import { shownViews } from "./views";
import { ToastList } from "./toastList";

// A place without a screen here, and the note beside a list, load when first shown: a start
// opens a view of the window's own.
/** The note on a place that opens in the web application; its module brings its texts. */
const elsewhere = () =>
  import("../features/navigation/Elsewhere").then((note) => {
    addTexts(note.elsewhereTexts);
    return note;
  });
export const Elsewhere = lazyView(async () => ({ default: (await elsewhere()).Elsewhere }));
export const ElsewhereNote = lazyView(async () => ({ default: (await elsewhere()).ElsewhereNote }));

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

/**
 * A pane that closes takes the focus with it; the focus goes back to the list, on the row of the
 * item that was shown (the one that opened it), else on the list's own stop.
 */
function useFocusBackToList(selected: string | null, pane: "note" | "detail" | null) {
  const shown = useRef({ selected, pane });
  useLayoutEffect(() => {
    const was = shown.current;
    shown.current = { selected, pane };
    if (!was.pane || pane === was.pane) return;
    const active = document.activeElement;
    if (active && active !== document.body && active.isConnected) return;
    const rows = [...document.querySelectorAll<HTMLElement>("#view .split-list [data-list-row]")];
    const row = rows.find((r) => r.dataset.key === was.selected) ?? rows.find((r) => r.tabIndex === 0);
    (row ?? document.getElementById("view"))?.focus();
  }, [selected, pane]);
}

const FIRST_VIEW = "first-view";

/**
 * Marks the first view the window drew (its own content, not the wait for it); the start-up
 * benchmark reads it. The rest of the features load then, once the page is idle, and the toasts' code.
 */
function FirstViewMark() {
  const core = useCore();
  useEffect(() => {
    if (performance.getEntriesByName(FIRST_VIEW).length === 0) performance.mark(FIRST_VIEW);
    return whenIdle(() => {
      void core.loadEverything().catch((error: unknown) => console.error("features did not load:", error));
      // The toasts' code too, ahead of the first toast.
      void core.toasts.load();
      void ToastList.load().catch(() => {});
    });
  }, [core]);
  return null;
}

export function ViewHost() {
  const { t } = useI18n();
  const { mode, section, target, note } = useView(
    (v) => ({ mode: v.mode, section: v.section, target: v.target, note: shownNote(v) }),
    shallowEqual,
  );
  const { main: View, detail: Detail } = shownViews({ mode, section, target });
  const pane = note ? "note" : Detail && target ? "detail" : null;
  useFocusBackToList(target?.id ?? null, pane);
  const title = mode === "vistrel" ? t(`section.${section}` as MessageKey) : t(`mode.${mode}` as MessageKey);
  const main = View ? <View /> : <Elsewhere place={mode === "vistrel" ? section : mode} title={title} />;
  // A view that loads in a moment shows an empty pane; the spinner appears only if the wait lasts.
  const loading = (
    <div className="centered waiting">
      <Spinner label={t("app.loading")} />
    </div>
  );
  return (
    <LoadBoundary key={`${mode}|${section}`} fallback={<LoadFailed />}>
      <Suspense fallback={loading}>
        {/* The list keeps its place in the tree when a detail opens beside it (focus and scroll stay). */}
        <div className={pane ? "split" : "single"}>
          <div className="split-list">{main}</div>
          {note && (
            <div className="split-detail">
              <Suspense fallback={null}>
                <ElsewhereNote place={note} />
              </Suspense>
            </div>
          )}
          {!note && Detail && target && (
            <div className="split-detail">
              <Suspense fallback={loading}>
                <Detail target={target} />
              </Suspense>
            </div>
          )}
        </div>
        <FirstViewMark />
      </Suspense>
    </LoadBoundary>
  );
}
