// The board's texts in Brazilian Portuguese, loaded when the language is first
// chosen (i18n/catalogs.ts).
import type { Catalog } from "../../i18n/catalogs";

export const ptBR: Catalog = {
  "board.refresh": "Atualizar",
  "board.refreshing": "Atualizando…",
  "board.updated": "Atualizado {time}",
  "board.cancel": "Cancelar",
  "board.part.decisions": "as decisões aguardando",
  "board.part.pipelines": "os pipelines",
  "board.part.sessions": "as sessões de agentes",
  "board.part.groups": "os grupos de runners",
  "board.openWeb": "Abrir no Merovant",
  "board.details": "Detalhes",
  "board.closeDetails": "Fechar",
  "overview.decisions": "Decisões aguardando",
  "overview.sessions": "Sessões em andamento",
  "overview.pipelines": "Pipelines ativos",
  "overview.groups": "Grupos de runners",
  "overview.decisionsEmpty": "Nada está esperando por você.",
  "overview.sessionsEmpty": "Nenhuma sessão de agente em andamento.",
  "overview.pipelinesEmpty": "Nenhum pipeline rodou nas últimas 24 horas.",
  "overview.groupsEmpty": "Ainda não há grupos de runners.",
  "overview.seeAll": "Ver tudo",
  "overview.loading": "Carregando…",
  "overview.updating": "Atualizando",
  "overview.notLoadedYet": "Ainda não carregado. Atualize para carregar.",
  "overview.untitledSession": "Sessão sem título",
  "overview.untitledPipeline": "Pipeline sem título",
  "overview.unnamedGroup": "Grupo sem nome",
  "overview.notLoaded": "Não carregado: veja o aviso abaixo.",
  "overview.online": "{online} de {runners} online",
};
