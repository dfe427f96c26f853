// The texts a person sees for what went wrong opening or adding a chat.
import { t, type MessageKey } from "../../i18n/i18n";

const MEMBER_CODES = [
  "MEMBER_SEAT_NOT_ASSUMED",
  "MEMBER_NOT_IN_ORGANIZATION",
  "MEMBER_SEAT_SUSPENDED",
  "MEMBER_SEAT_NOT_SEATED",
  "MEMBER_PRINCIPAL_REQUIRED",
  "ORG_NOT_SUBSCRIBED",
  "unknown_client",
  "AUTH_REQUIRED",
  "no_token",
  "account_signin_unavailable",
];

/** Codes for which the chat screen offers to take the member's seat. */
export const SEAT_CODES = ["MEMBER_SEAT_NOT_ASSUMED", "MEMBER_SEAT_SUSPENDED", "MEMBER_SEAT_NOT_SEATED"];

/** The message of a member-token code. */
export function memberCodeMessage(code: string): string {
  return MEMBER_CODES.includes(code) ? t(`chats.err.${code}` as MessageKey) : t("chats.err.other", { code });
}

/** The message of a failed open: a member-token code, else matched on the failure's text. */
export function openFailureMessage(code: string, text: string): string {
  if (MEMBER_CODES.includes(code)) return memberCodeMessage(code);
  if (text.includes("relay_url_insecure")) return t("chats.open.insecure");
  if (text.includes("chat_not_enabled")) return t("chats.open.notEnabled");
  if (text.includes("chat_open_timeout")) return t("chats.open.timeout");
  if (text.includes("NOT_EXPOSED_TO_END_USERS") || text.includes("HTTP 403")) return t("chats.open.forbidden");
  return t("chats.open.other", { text });
}

/** The message of a link that could not be added. */
export function linkFailureMessage(text: string): string {
  if (text.includes("link_invalid")) return t("chats.link.invalid");
  if (text.includes("link_unreachable")) return t("chats.link.unreachable");
  if (text.includes("link_not_a_chat")) return t("chats.link.notAChat");
  if (text.includes("link_desktop_only")) return t("chats.link.desktopOnly");
  return text;
}
