// Texts of the notifications settings page.
export const en = {
  "notifications.intro":
    "Vistrel tells you on this computer when a decision waits on you, when something needs you and when a chat message is for you.",
  "notifications.test": "Send a test notification",
  "notifications.testHint": "If the test doesn’t appear, allow Merovant Vistrel in your system’s notification settings.",
} as const;

type Texts = Record<keyof typeof en, string>;

// This feature's keys join the page's (the page gets the texts when the features load).
declare module "../../i18n/catalogs" {
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type -- merges the keys in
  interface Messages extends Record<keyof typeof en, string> {}
}

export const es: Texts = {
  "notifications.intro":
    "Vistrel te avisa en este equipo cuando una decisión espera por ti, cuando algo te necesita y cuando un mensaje de chat es para ti.",
  "notifications.test": "Enviar una notificación de prueba",
  "notifications.testHint": "Si la prueba no aparece, permite Merovant Vistrel en los ajustes de notificaciones del sistema.",
};

export const ptBR: Texts = {
  "notifications.intro":
    "O Vistrel avisa neste computador quando uma decisão espera por você, quando algo precisa de você e quando uma mensagem de chat é para você.",
  "notifications.test": "Enviar uma notificação de teste",
  "notifications.testHint": "Se o teste não aparecer, permita o Merovant Vistrel nas configurações de notificações do sistema.",
};
