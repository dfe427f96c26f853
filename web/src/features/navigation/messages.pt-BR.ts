// The navigation's texts in Brazilian Portuguese, loaded when the language is first
// chosen (i18n/catalogs.ts).
import type { Catalog } from "../../i18n/catalogs";

export const ptBR: Catalog = {
  "shell.showSidebar": "Mostrar a barra lateral",
  "shell.hideSidebar": "Ocultar a barra lateral",
  "shell.skipToContent": "Pular para o conteúdo",
  "placeholder.openWeb": "Abrir o Merovant no seu navegador",
  "view.failed": "Não foi possível carregar esta visualização.",
  "view.failedHint": "Recarregue a janela para tentar de novo; seu trabalho na plataforma não é afetado.",
  "view.reload": "Recarregar",
  "elsewhere.opened": "{name} foi aberto no Merovant no seu navegador.",
  "elsewhere.openFailed": "Não foi possível abrir o seu navegador. Acesse {address} para continuar lá.",
  "sidebar.customize": "Personalizar a barra lateral…",
  "search.open": "Buscar",
};
