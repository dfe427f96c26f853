// Texts of the board's failures (BoardStatus.tsx). Their module brings them, in every language:
// the overview loads it with the first failure it shows, the other board views with their own.
export const en = {
  "board.asOf": "As of {time}",
  "board.partsHint": "Everything else is current.",
  "board.retry": "Retry",
  "board.failed.access": "You don’t have access to {part}. An admin of your organization can give it to you.",
  "board.failed.offline": "Couldn’t reach Merovant for {part}. Vistrel tries again every 15 seconds.",
  "board.failed.server": "Couldn’t load {part} just now.",
  "board.part.board": "the board",
  "board.part.recent": "the recent sessions",
  "board.part.executions": "the running executions",
  "board.noIdentity": "Couldn’t load your account yet. Vistrel tries again every 15 seconds.",
  "board.tryNow": "Try now",
} as const;

type Texts = Record<keyof typeof en, string>;

// These keys join the page's when the module that draws them loads.
declare module "../../i18n/catalogs" {
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type -- merges the keys in
  interface Messages extends Record<keyof typeof en, string> {}
}

export const es: Texts = {
  "board.asOf": "Última actualización: {time}",
  "board.partsHint": "Todo lo demás está al día.",
  "board.retry": "Reintentar",
  "board.failed.access": "No tienes acceso a {part}. Un administrador de tu organización te lo puede dar.",
  "board.failed.offline": "No se pudo contactar con Merovant para {part}. Vistrel lo vuelve a intentar cada 15 segundos.",
  "board.failed.server": "Vistrel no pudo cargar {part} en este momento.",
  "board.part.board": "el tablero",
  "board.part.recent": "las sesiones recientes",
  "board.part.executions": "las ejecuciones en curso",
  "board.noIdentity": "Aún no se pudo cargar tu cuenta. Vistrel lo vuelve a intentar cada 15 segundos.",
  "board.tryNow": "Intentar ahora",
};

export const ptBR: Texts = {
  "board.asOf": "Última atualização: {time}",
  "board.partsHint": "O resto está em dia.",
  "board.retry": "Tentar de novo",
  "board.failed.access": "Você não tem acesso a {part}. Um administrador da sua organização pode dar esse acesso.",
  "board.failed.offline": "Não foi possível falar com o Merovant para {part}. O Vistrel tenta de novo a cada 15 segundos.",
  "board.failed.server": "O Vistrel não conseguiu carregar {part} agora.",
  "board.part.board": "o painel",
  "board.part.recent": "as sessões recentes",
  "board.part.executions": "as execuções em andamento",
  "board.noIdentity": "Ainda não foi possível carregar sua conta. O Vistrel tenta de novo a cada 15 segundos.",
  "board.tryNow": "Tentar agora",
};
