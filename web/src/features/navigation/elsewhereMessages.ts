// Texts of the note on a place that opens in the web application. The note's module brings them,
// in every language (app/ViewHost.tsx): the first view goes without them.
export const en = {
  "elsewhere.open": "Open {name} in Merovant",
  "elsewhere.hint": "It opens in your browser.",
  "elsewhere.close": "Close",
  "elsewhere.line.tickets": "Tickets hold the work your agents and team pick up: what is open, who has it and what it waits on.",
  "elsewhere.line.workflows": "Workflows are the automations your organization runs, with their runs and drafts.",
  "elsewhere.line.connections": "Connections are the accounts and services your workflows and agents reach.",
  "elsewhere.line.models": "Models are the AI models your organization can use and how each is set up.",
  "elsewhere.line.organization": "Organization holds your members, teams, access and settings.",
  "elsewhere.line.vault": "Vault keeps the secrets and keys your workflows and agents use.",
  "elsewhere.line.apps": "Apps are what your organization builds and publishes, with their sites and versions.",
  "elsewhere.line.media": "Media holds the files, images and recordings your organization keeps.",
  "elsewhere.line.registry": "Registry holds your organization’s images, packages and repositories.",
  "elsewhere.line.quality": "Quality holds the evaluations, experiments and test cases of your agents.",
  "elsewhere.line.billing": "Billing holds your plan, your invoices and what you have used.",
  "elsewhere.line.sovalt": "Observability shows the traces, logs and figures of what your organization runs.",
  "elsewhere.line.coding": "Coding holds your coding sessions and their repositories.",
} as const;

type Texts = Record<keyof typeof en, string>;

// These keys join the page's when the module that draws them loads.
declare module "../../i18n/catalogs" {
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type -- merges the keys in
  interface Messages extends Record<keyof typeof en, string> {}
}

export const es: Texts = {
  "elsewhere.open": "Abrir {name} en Merovant",
  "elsewhere.hint": "Se abre en tu navegador.",
  "elsewhere.close": "Cerrar",
  "elsewhere.line.tickets": "Los tickets son el trabajo que toman tus agentes y tu equipo: qué está abierto, quién lo tiene y qué espera.",
  "elsewhere.line.workflows": "Los flujos son las automatizaciones que ejecuta tu organización, con sus ejecuciones y borradores.",
  "elsewhere.line.connections": "Las conexiones son las cuentas y servicios a los que llegan tus flujos y agentes.",
  "elsewhere.line.models": "Los modelos son los modelos de IA que puede usar tu organización y cómo está configurado cada uno.",
  "elsewhere.line.organization": "Organización reúne tus miembros, equipos, accesos y ajustes.",
  "elsewhere.line.vault": "La bóveda guarda los secretos y claves que usan tus flujos y agentes.",
  "elsewhere.line.apps": "Las apps son lo que tu organización crea y publica, con sus sitios y versiones.",
  "elsewhere.line.media": "Medios reúne los archivos, imágenes y grabaciones que guarda tu organización.",
  "elsewhere.line.registry": "El registro reúne las imágenes, paquetes y repositorios de tu organización.",
  "elsewhere.line.quality": "Calidad reúne las evaluaciones, experimentos y casos de prueba de tus agentes.",
  "elsewhere.line.billing": "Facturación reúne tu plan, tus facturas y lo que has usado.",
  "elsewhere.line.sovalt": "Observabilidad muestra las trazas, registros y cifras de lo que ejecuta tu organización.",
  "elsewhere.line.coding": "Código reúne tus sesiones de código y sus repositorios.",
};

export const ptBR: Texts = {
  "elsewhere.open": "Abrir {name} no Merovant",
  "elsewhere.hint": "Abre no seu navegador.",
  "elsewhere.close": "Fechar",
  "elsewhere.line.tickets":
    "Os tickets são o trabalho que seus agentes e sua equipe assumem: o que está aberto, com quem está e do que depende.",
  "elsewhere.line.workflows": "Os fluxos são as automações que sua organização executa, com suas execuções e rascunhos.",
  "elsewhere.line.connections": "As conexões são as contas e serviços que seus fluxos e agentes acessam.",
  "elsewhere.line.models": "Os modelos são os modelos de IA que sua organização pode usar e como cada um está configurado.",
  "elsewhere.line.organization": "Organização reúne seus membros, equipes, acessos e configurações.",
  "elsewhere.line.vault": "O cofre guarda os segredos e chaves que seus fluxos e agentes usam.",
  "elsewhere.line.apps": "Os apps são o que sua organização cria e publica, com seus sites e versões.",
  "elsewhere.line.media": "Mídia reúne os arquivos, imagens e gravações que sua organização guarda.",
  "elsewhere.line.registry": "O registro reúne as imagens, pacotes e repositórios da sua organização.",
  "elsewhere.line.quality": "Qualidade reúne as avaliações, experimentos e casos de teste dos seus agentes.",
  "elsewhere.line.billing": "Cobrança reúne seu plano, suas faturas e o que você usou.",
  "elsewhere.line.sovalt": "Observabilidade mostra os rastros, registros e números do que sua organização executa.",
  "elsewhere.line.coding": "Código reúne suas sessões de código e seus repositórios.",
};
