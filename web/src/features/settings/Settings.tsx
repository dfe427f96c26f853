import * as Dialog from "@radix-ui/react-dialog";
import * as Tabs from "@radix-ui/react-tabs";
import { useStore } from "../../services/services";
import { SETTINGS_PAGES, type SettingsPage } from "../../services/views";
import { useStoreState } from "../../lib/store";
import { useI18n } from "../../i18n/i18n";
import { isDesktopApp, isLinux } from "../../native";
import { Suspense } from "react";
import { Spinner } from "../../ui/Spinner";
import { DesktopOnlyPanel } from "../../ui/DesktopOnly";
import { useFocusReturn } from "../../ui/focusReturn";

function PageBody({ page }: { page: SettingsPage }) {
  const { t } = useI18n();
  const View = useStore().views.settings[page];
  if (View) {
    return (
      <Suspense fallback={<Spinner label={t("app.loading")} />}>
        <View />
      </Suspense>
    );
  }
  if (page === "ai-tools" && !isDesktopApp()) {
    return (
      <>
        <p>{t("aitools.browser")}</p>
        <DesktopOnlyPanel feature="ai-tools" />
      </>
    );
  }
  if (page === "computer-use" && !isDesktopApp()) return <DesktopOnlyPanel feature="computer-use" />;
  if (page === "voice" && isLinux()) return <p>{t("voice.settings.linux")}</p>;
  return <p className="muted">{t("settings.pending")}</p>;
}

export function SettingsDialog() {
  const { settings } = useStore();
  const { open, page } = useStoreState(settings);
  const { t } = useI18n();
  const focusBack = useFocusReturn(open);
  return (
    <Dialog.Root open={open} onOpenChange={(o) => settings.set({ open: o, page })}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog settings" aria-describedby={undefined} onCloseAutoFocus={focusBack}>
          <div className="dialog-head">
            <Dialog.Title>{t(`settings.title.${page}`)}</Dialog.Title>
            <Dialog.Close className="icon-button" aria-label={t("settings.close")}>
              ×
            </Dialog.Close>
          </div>
          <Tabs.Root
            className="settings-tabs"
            orientation="vertical"
            value={page}
            onValueChange={(v) => settings.set({ open: true, page: v as SettingsPage })}
          >
            <Tabs.List className="settings-tablist" aria-label={t("shell.account.settings")}>
              {SETTINGS_PAGES.map((p) => (
                <Tabs.Trigger key={p} value={p} className="settings-tab">
                  {t(`settings.tab.${p}`)}
                </Tabs.Trigger>
              ))}
            </Tabs.List>
            {SETTINGS_PAGES.map((p) => (
              <Tabs.Content key={p} value={p} className="settings-page">
                {
                  // Stryker disable next-line ConditionalExpression: the tabs draw only the chosen page's content
                  p === page && <PageBody page={p} />
                }
              </Tabs.Content>
            ))}
          </Tabs.Root>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
