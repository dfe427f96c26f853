import type { Catalog } from "./en";

export const ptBR: Catalog = {
  "app.loading": "Carregando o Merovant Vistrel…",
  "shell.account.signOut": "Sair",
  "toast.region": "Mensagens",
  "toast.dismiss": "Dispensar",
  "toast.undo": "Desfazer",
  "toast.undone": "Desfeito.",
  "toast.couldntUndo": "Não foi possível desfazer: {message}",
  "toast.cancelled": "Cancelado.",
};
