// The navigation's texts in Spanish, loaded when the language is first chosen (i18n/catalogs.ts).
import type { Catalog } from "../../i18n/catalogs";

export const es: Catalog = {
  "shell.showSidebar": "Mostrar la barra lateral",
  "shell.hideSidebar": "Ocultar la barra lateral",
  "shell.skipToContent": "Saltar al contenido",
  "placeholder.openWeb": "Abrir Merovant en tu navegador",
  "view.failed": "Esta vista no se pudo cargar.",
  "view.failedHint": "Recarga la ventana para intentarlo de nuevo; tu trabajo en la plataforma no se ve afectado.",
  "view.reload": "Recargar",
  "elsewhere.opened": "{name} se abrió en Merovant en tu navegador.",
  "elsewhere.openFailed": "No se pudo abrir tu navegador. Ve a {address} para continuar allí.",
  "sidebar.customize": "Personalizar la barra lateral…",
  "search.open": "Buscar",
};
