// The three catalogs, composed explicitly from the core texts and each feature's own texts.
import { en as coreEn } from "./en";
import { es as coreEs } from "./es";
import { ptBR as corePtBR } from "./pt-BR";
import * as assistant from "../features/assistant/messages";
import * as attention from "../features/attention/messages";
import * as board from "../features/board/messages";
import * as chats from "../features/chats/messages";
import * as navigation from "../features/navigation/messages";
import * as notifications from "../features/notifications/messages";
import * as aitools from "../features/aitools/messages";
import * as coding from "../features/coding/messages";
import * as computer from "../features/computer/messages";
import type { Locale } from "./locale";

export const en = {
  ...coreEn, ...board.en, ...chats.en, ...navigation.en, ...notifications.en, ...aitools.en, ...assistant.en, ...attention.en,
  ...coding.en, ...computer.en,
} as const;
export type MessageKey = keyof typeof en;
export type Catalog = Partial<Record<MessageKey, string>>;

export const es: Catalog = {
  ...coreEs, ...board.es, ...chats.es, ...navigation.es, ...notifications.es, ...aitools.es, ...assistant.es, ...attention.es,
  ...coding.es, ...computer.es,
};
export const ptBR: Catalog = {
  ...corePtBR, ...board.ptBR, ...chats.ptBR, ...navigation.ptBR, ...notifications.ptBR, ...aitools.ptBR, ...assistant.ptBR,
  ...attention.ptBR, ...coding.ptBR, ...computer.ptBR,
};

export const catalogs: Record<Locale, Catalog> = { "pt-BR": ptBR, en, es };
