// The notifications' texts in Spanish, loaded when the language is first chosen (i18n/catalogs.ts).
import type { Catalog } from "../../i18n/catalogs";

export const es: Catalog = {
  "notifications.intro":
    "Vistrel te avisa en este equipo cuando una decisión espera por ti, cuando algo te necesita y cuando un mensaje de chat es para ti.",
  "notifications.test": "Enviar una notificación de prueba",
  "notifications.testHint": "Si la prueba no aparece, permite Merovant Vistrel en los ajustes de notificaciones del sistema.",
};
