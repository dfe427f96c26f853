// Texts of the sidebar's customize dialog. The dialog's module brings them, in every language
// (app/Shell.tsx): the first view goes without them.
export const en = {
  "sidebar.customize.title": "Customize the sidebar",
  "sidebar.customize.line": "Choose which places the sidebar lists and in which order, for {org}.",
  "sidebar.customize.lineNoOrg": "Choose which places the sidebar lists and in which order.",
  "sidebar.customize.show": "Show {name}",
  "sidebar.customize.up": "Move {name} up",
  "sidebar.customize.down": "Move {name} down",
  "sidebar.customize.web": "Opens in your browser",
  "sidebar.customize.reset": "Reset to default",
  "sidebar.customize.save": "Save",
  "sidebar.customize.cancel": "Cancel",
  "sidebar.customize.keepOne": "Keep at least one place in the sidebar.",
} as const;

type Texts = Record<keyof typeof en, string>;

// These keys join the page's when the module that draws them loads.
declare module "../../i18n/catalogs" {
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type -- merges the keys in
  interface Messages extends Record<keyof typeof en, string> {}
}

export const es: Texts = {
  "sidebar.customize.title": "Personalizar la barra lateral",
  "sidebar.customize.line": "Elige qué lugares muestra la barra lateral y en qué orden, para {org}.",
  "sidebar.customize.lineNoOrg": "Elige qué lugares muestra la barra lateral y en qué orden.",
  "sidebar.customize.show": "Mostrar {name}",
  "sidebar.customize.up": "Subir {name}",
  "sidebar.customize.down": "Bajar {name}",
  "sidebar.customize.web": "Se abre en tu navegador",
  "sidebar.customize.reset": "Restablecer",
  "sidebar.customize.save": "Guardar",
  "sidebar.customize.cancel": "Cancelar",
  "sidebar.customize.keepOne": "Deja al menos un lugar en la barra lateral.",
};

export const ptBR: Texts = {
  "sidebar.customize.title": "Personalizar a barra lateral",
  "sidebar.customize.line": "Escolha quais lugares a barra lateral mostra e em que ordem, para {org}.",
  "sidebar.customize.lineNoOrg": "Escolha quais lugares a barra lateral mostra e em que ordem.",
  "sidebar.customize.show": "Mostrar {name}",
  "sidebar.customize.up": "Subir {name}",
  "sidebar.customize.down": "Descer {name}",
  "sidebar.customize.web": "Abre no seu navegador",
  "sidebar.customize.reset": "Restaurar o padrão",
  "sidebar.customize.save": "Salvar",
  "sidebar.customize.cancel": "Cancelar",
  "sidebar.customize.keepOne": "Mantenha pelo menos um lugar na barra lateral.",
};
