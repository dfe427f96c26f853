// The notifications' texts in Brazilian Portuguese, loaded when the language is first
// chosen (i18n/catalogs.ts).
import type { Catalog } from "../../i18n/catalogs";

export const ptBR: Catalog = {
  "notifications.intro":
    "O Vistrel avisa neste computador quando uma decisão espera por você, quando algo precisa de você e quando uma mensagem de chat é para você.",
  "notifications.test": "Enviar uma notificação de teste",
  "notifications.testHint": "Se o teste não aparecer, permita o Merovant Vistrel nas configurações de notificações do sistema.",
};
