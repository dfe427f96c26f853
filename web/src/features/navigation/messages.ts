// Texts of the shell's navigation.
export const en = {
  "shell.showSidebar": "Show sidebar",
  "shell.hideSidebar": "Hide sidebar",
  "placeholder.openWeb": "Open Merovant in your browser",
  "view.failed": "This view couldn’t load.",
  "view.failedHint": "Reload the window to try again; your work on the platform is not affected.",
  "view.reload": "Reload",
} as const;

type Texts = Record<keyof typeof en, string>;

export const es: Texts = {
  "shell.showSidebar": "Mostrar la barra lateral",
  "shell.hideSidebar": "Ocultar la barra lateral",
  "placeholder.openWeb": "Abrir Merovant en tu navegador",
  "view.failed": "Esta vista no se pudo cargar.",
  "view.failedHint": "Recarga la ventana para intentarlo de nuevo; tu trabajo en la plataforma no se ve afectado.",
  "view.reload": "Recargar",
};

export const ptBR: Texts = {
  "shell.showSidebar": "Mostrar a barra lateral",
  "shell.hideSidebar": "Ocultar a barra lateral",
  "placeholder.openWeb": "Abrir o Merovant no seu navegador",
  "view.failed": "Não foi possível carregar esta visualização.",
  "view.failedHint": "Recarregue a janela para tentar de novo; seu trabalho na plataforma não é afetado.",
  "view.reload": "Recarregar",
};
