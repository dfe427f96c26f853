// A slot in one feature's view where another feature shows its panel (the Needs-you list on the
// overview); empty while the panel loads or when no feature fills the slot.
import { Suspense } from "react";
import { useStore } from "../services/services";
import type { PanelSlot } from "../services/views";

export function Panel({ slot }: { slot: PanelSlot }) {
  const View = useStore().views.panels[slot];
  if (!View) return null;
  return (
    <Suspense fallback={null}>
      <View />
    </Suspense>
  );
}
