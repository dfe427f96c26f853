import type { Catalog } from "./en";

export const es: Catalog = {
  "app.loading": "Cargando Merovant Vistrel…",
  "shell.account.signOut": "Cerrar sesión",
  "toast.region": "Mensajes",
  "toast.dismiss": "Descartar",
  "toast.undo": "Deshacer",
  "toast.undone": "Deshecho.",
  "toast.couldntUndo": "No se pudo deshacer: {message}",
  "toast.cancelled": "Cancelado.",
};
