import type { Catalog } from "./en";

export const es: Catalog = {
  "app.loading": "Cargando Merovant Vistrel…",
  "shell.account.signOut": "Cerrar sesión",
  "onboarding.title": "Termina de configurar tu cuenta",
  "onboarding.step.workspace": "Tu cuenta todavía no tiene un espacio de trabajo. Crea uno en el sitio de Merovant y vuelve.",
  "onboarding.step.subscribe": "Tu espacio de trabajo necesita una suscripción activa para usar la app de escritorio.",
  "onboarding.step.setup": "Tu espacio de trabajo está listo. Quedan algunas comprobaciones de configuración.",
  "onboarding.steps": "Pasos de configuración",
  "onboarding.stepName.workspace": "Espacio de trabajo",
  "onboarding.stepName.subscribe": "Suscripción",
  "onboarding.stepName.setup": "Configuración",
  "onboarding.continue": "Continuar a Vistrel",
  "onboarding.signedInAs": "Sesión iniciada como {email}",
  "toast.region": "Mensajes",
  "toast.dismiss": "Descartar",
  "toast.undo": "Deshacer",
  "toast.undone": "Deshecho.",
  "toast.couldntUndo": "No se pudo deshacer: {message}",
  "toast.cancelled": "Cancelado.",
};
