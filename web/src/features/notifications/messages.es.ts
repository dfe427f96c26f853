// The notifications' texts in Spanish, loaded when the language is first chosen (i18n/catalogs.ts).
import type { en } from "./messages";

export const es: Record<keyof typeof en, string> = {
  "notifications.intro":
    "Vistrel te avisa en este equipo cuando una decisión espera por ti, cuando algo te necesita y cuando un mensaje de chat es para ti.",
  "notifications.test": "Enviar una notificación de prueba",
  "notifications.testHint": "Si la prueba no aparece, permite Merovant Vistrel en los ajustes de notificaciones del sistema.",
};
