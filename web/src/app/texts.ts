// Every feature's texts, added to the page's catalogs when the features load.
import type { Texts } from "../i18n/catalogs";
import * as assistant from "../features/assistant/messages";
import * as attention from "../features/attention/messages";
import * as board from "../features/board/messages";
import * as chats from "../features/chats/messages";
import * as navigation from "../features/navigation/messages";
import * as notifications from "../features/notifications/messages";
import * as aitools from "../features/aitools/messages";
import * as coding from "../features/coding/messages";
import * as computer from "../features/computer/messages";

export const featureTexts: readonly Texts[] = [board, chats, navigation, notifications, aitools, assistant, attention, coding, computer];
