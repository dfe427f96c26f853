// Settings → Notifications: what is notified, and a test notification.
import { Panel } from "../../ui/Panel";
import { useNotifications } from "./context";
import { useI18n } from "../../i18n/i18n";

export default function NotificationsPage() {
  const { notifications } = useNotifications();
  const { t } = useI18n();
  return (
    <div className="settings-body">
      <p>{t("notifications.intro")}</p>
      <Panel slot="settings.notifications" />
      <button className="button" onClick={() => void notifications.testNotification()}>
        {t("notifications.test")}
      </button>
      <p className="muted small">{t("notifications.testHint")}</p>
    </div>
  );
}
