// The AI tools on this computer and how each is linked to this app: read from the native side,
// and changed only through a preview the person agrees to. The page opens it on show and stops
// it when it goes: an answer for a page that went is dropped.
import { t } from "../../i18n/i18n";
import { errorText, invoke } from "../../native";
import type { ToolPreview, ToolStatus } from "../../native/contract";
import { Store } from "../../lib/store";
import type { Toasts } from "../../lib/toasts";

export const RESULT_TOAST_MS = 8_000;

export type Action = "connect" | "update" | "disconnect";
export interface Previewing {
  tool: ToolStatus;
  action: Action;
  preview: ToolPreview;
}
export type ToolList = { kind: "loading" } | { kind: "failed"; text: string } | { kind: "ready"; tools: ToolStatus[] };

export interface ToolLinksState {
  list: ToolList;
  /** The tool whose preview is being read, and for what. */
  busy: { id: string; action: Action } | null;
  /** The change shown for the person to agree to. */
  previewing: Previewing | null;
  applying: boolean;
}

const closed = (): ToolLinksState => ({ list: { kind: "loading" }, busy: null, previewing: null, applying: false });

export class ToolLinks extends Store<ToolLinksState> {
  /** Rises on every open and stop: work begun under an older one changes nothing. */
  private generation = 0;

  constructor(private toasts: Toasts) {
    super(closed());
  }

  /** The page is shown: reads the tools afresh. Answers the stop for when it goes. */
  open(): () => void {
    const generation = ++this.generation;
    this.set(closed());
    this.load();
    return () => {
      if (this.generation === generation) this.generation++;
    };
  }

  /** After a failed read: shows the placeholder rows and reads again. */
  retry(): void {
    this.patch({ list: { kind: "loading" } });
    this.load();
  }

  /** Reads each tool's link; the rows stay as they are until the answer is there. */
  load(): void {
    const generation = this.generation;
    invoke("aitools_status").then(
      (tools) => this.generation === generation && this.patch({ list: { kind: "ready", tools } }),
      (error) => this.generation === generation && this.patch({ list: { kind: "failed", text: errorText(error) } }),
    );
  }

  /** Reads the change an action would make; with nothing to change, says so instead of asking. */
  async preview(tool: ToolStatus, action: Action): Promise<void> {
    const generation = this.generation;
    const connect = action !== "disconnect";
    this.patch({ busy: { id: tool.id, action } });
    try {
      const preview = await invoke("aitools_preview", { id: tool.id, connect });
      if (this.generation !== generation) return;
      if (!preview.changes) {
        this.toasts.info(t(connect ? "aitools.alreadyConnected" : "aitools.wasntConnected", { name: tool.name }));
        this.load();
      } else this.patch({ previewing: { tool, action, preview } });
    } catch (error) {
      this.toasts.error(errorText(error));
    } finally {
      if (this.generation === generation) this.patch({ busy: null });
    }
  }

  /** Applies the previewed change; a failure keeps the preview open and says what failed. */
  async apply(): Promise<void> {
    const open = this.get().previewing;
    if (!open || this.get().applying) return;
    const generation = this.generation;
    const { tool, action } = open;
    const connect = action !== "disconnect";
    this.patch({ applying: true });
    try {
      const applied = await invoke("aitools_apply", { id: tool.id, connect });
      const text = !applied.changed
        ? t("aitools.upToDate", { name: tool.name })
        : t(connect ? "aitools.connected" : "aitools.disconnected", { name: tool.name });
      this.toasts.success(text, { durationMs: RESULT_TOAST_MS });
      if (this.generation !== generation) return;
      this.patch({ previewing: null, applying: false });
      this.load();
    } catch (error) {
      this.toasts.error(t("aitools.applyFailed", { name: tool.name, error: errorText(error) }));
      if (this.generation === generation) this.patch({ applying: false });
    }
  }

  /** Closes the preview, unless its change is being written. */
  closePreview(): void {
    if (!this.get().applying) this.patch({ previewing: null });
  }
}
