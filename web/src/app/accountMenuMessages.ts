// Texts of the account menu. The menu's module brings them, in every language (Shell.tsx): the
// first view draws only the account's button.
export const en = {
  "shell.account.signedInAs": "Signed in",
  "shell.account.signInToVistrel": "Sign in to Vistrel…",
  "shell.account.checkUpdates": "Check for updates…",
  "shell.account.appearance": "Appearance",
  "shell.account.organization": "Organization",
  "shell.account.language": "Language",
  "appearance.system": "System",
  "appearance.light": "Light",
  "appearance.dark": "Dark",
  "language.system": "System language",
} as const;

type Texts = Record<keyof typeof en, string>;

// These keys join the page's when the module that draws them loads.
declare module "../i18n/catalogs" {
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type -- merges the keys in
  interface Messages extends Record<keyof typeof en, string> {}
}

export const es: Texts = {
  "shell.account.signedInAs": "Sesión iniciada",
  "shell.account.signInToVistrel": "Iniciar sesión en Vistrel…",
  "shell.account.checkUpdates": "Buscar actualizaciones…",
  "shell.account.appearance": "Apariencia",
  "shell.account.organization": "Organización",
  "shell.account.language": "Idioma",
  "appearance.system": "Sistema",
  "appearance.light": "Claro",
  "appearance.dark": "Oscuro",
  "language.system": "Idioma del sistema",
};

export const ptBR: Texts = {
  "shell.account.signedInAs": "Conectado",
  "shell.account.signInToVistrel": "Entrar no Vistrel…",
  "shell.account.checkUpdates": "Procurar atualizações…",
  "shell.account.appearance": "Aparência",
  "shell.account.organization": "Organização",
  "shell.account.language": "Idioma",
  "appearance.system": "Sistema",
  "appearance.light": "Claro",
  "appearance.dark": "Escuro",
  "language.system": "Idioma do sistema",
};
