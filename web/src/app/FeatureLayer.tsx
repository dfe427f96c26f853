// What the features made after the first ones add to every screen once they loaded: their root
// steps and their dialogs.
import { useEffect } from "react";
import { useApp } from "./services";
import { startFeatures } from "./start";
import { SettingsDialog } from "../features/settings/Settings";
import { ChatSheets } from "../features/chats/ui/ChatSheets";
import { UpdateSheet } from "../features/updates/Updates";
import { AskDialog } from "../features/aitools/AskDialog";

export default function FeatureLayer() {
  const services = useApp();
  useEffect(() => startFeatures(services.lateSteps), [services]);
  return (
    <>
      <SettingsDialog />
      <ChatSheets />
      <UpdateSheet />
      <AskDialog />
    </>
  );
}
