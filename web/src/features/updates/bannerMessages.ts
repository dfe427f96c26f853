// Texts of the updates' banner. The banner's module brings them, in every language
// (app/Shell.tsx), once a check has something to say.
export const en = {
  "update.banner.ready": "Vistrel {version} is ready",
  "update.banner.install": "Install and restart",
  "update.banner.later": "Later",
  "update.banner.error": "Couldn’t check for updates",
  "update.banner.retry": "Retry",
} as const;

type Texts = Record<keyof typeof en, string>;

// These keys join the page's when the module that draws them loads.
declare module "../../i18n/catalogs" {
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type -- merges the keys in
  interface Messages extends Record<keyof typeof en, string> {}
}

export const es: Texts = {
  "update.banner.ready": "Vistrel {version} está listo",
  "update.banner.install": "Instalar y reiniciar",
  "update.banner.later": "Más tarde",
  "update.banner.error": "No se pudieron buscar actualizaciones",
  "update.banner.retry": "Reintentar",
};

export const ptBR: Texts = {
  "update.banner.ready": "O Vistrel {version} está pronto",
  "update.banner.install": "Instalar e reiniciar",
  "update.banner.later": "Depois",
  "update.banner.error": "Não foi possível procurar atualizações",
  "update.banner.retry": "Tentar de novo",
};
