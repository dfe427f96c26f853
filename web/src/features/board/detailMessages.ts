// Texts of the board's lists and panes past the overview: the decisions, the activity, a
// decision's and a session's pane. Their modules bring them, in every language (views.ts): the
// first view, the overview, goes without them.
export const en = {
  "decisions.empty": "No decisions are waiting. New ones show up here and as desktop notifications.",
  "decisions.notYours": "For someone else",
  "decisions.founder": "Founder",
  "decision.from": "From {actor}",
  "decision.waitingSince": "Waiting since {date}",
  "decision.recommended": "Recommended",
  "decision.facts": "Facts",
  "decision.choices": "Possible answers",
  "decision.links": "Links",
  "decision.answer": "Answer in Merovant",
  "decision.answerNote": "Decisions are answered on the Merovant website; this opens it in your browser.",
  "decision.followNote": "This decision is someone else’s to answer. You can follow it on the Merovant website.",
  "decision.gone": "This decision isn’t waiting any more. It was answered, withdrawn, or belongs to another organization.",
  "activity.empty": "No agent sessions are running or waiting.",
  "session.agent": "Agent",
  "session.status": "Status",
  "session.started": "Started",
  "session.pipeline": "Pipeline",
  "session.gone": "This session isn’t on the board any more; it may have ended.",
} as const;

type Texts = Record<keyof typeof en, string>;

// These keys join the page's when the module that draws them loads.
declare module "../../i18n/catalogs" {
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type -- merges the keys in
  interface Messages extends Record<keyof typeof en, string> {}
}

export const es: Texts = {
  "decisions.empty": "No hay decisiones pendientes. Las nuevas aparecen aquí y como notificaciones de escritorio.",
  "decisions.notYours": "Para otra persona",
  "decisions.founder": "Fundador",
  "decision.from": "De {actor}",
  "decision.waitingSince": "Esperando desde {date}",
  "decision.recommended": "Recomendado",
  "decision.facts": "Datos",
  "decision.choices": "Respuestas posibles",
  "decision.links": "Enlaces",
  "decision.answer": "Responder en Merovant",
  "decision.answerNote": "Las decisiones se responden en el sitio de Merovant; esto lo abre en tu navegador.",
  "decision.followNote": "Esta decisión la responde otra persona. Puedes seguirla en el sitio de Merovant.",
  "decision.gone": "Esta decisión ya no está pendiente. Se respondió, se retiró o pertenece a otra organización.",
  "activity.empty": "No hay sesiones de agentes en curso ni en espera.",
  "session.agent": "Agente",
  "session.status": "Estado",
  "session.started": "Inicio",
  "session.pipeline": "Pipeline",
  "session.gone": "Esta sesión ya no está en el tablero; puede haber terminado.",
};

export const ptBR: Texts = {
  "decisions.empty": "Nenhuma decisão aguardando. As novas aparecem aqui e como notificações na área de trabalho.",
  "decisions.notYours": "Para outra pessoa",
  "decisions.founder": "Fundador",
  "decision.from": "De {actor}",
  "decision.waitingSince": "Aguardando desde {date}",
  "decision.recommended": "Recomendado",
  "decision.facts": "Fatos",
  "decision.choices": "Respostas possíveis",
  "decision.links": "Links",
  "decision.answer": "Responder no Merovant",
  "decision.answerNote": "As decisões são respondidas no site do Merovant; isto o abre no seu navegador.",
  "decision.followNote": "Esta decisão cabe a outra pessoa responder. Você pode acompanhá-la no site do Merovant.",
  "decision.gone": "Esta decisão não está mais aguardando. Foi respondida, retirada ou pertence a outra organização.",
  "activity.empty": "Nenhuma sessão de agente em andamento ou aguardando.",
  "session.agent": "Agente",
  "session.status": "Status",
  "session.started": "Início",
  "session.pipeline": "Pipeline",
  "session.gone": "Esta sessão não está mais no painel; pode ter terminado.",
};
