import type { Catalog } from "./en";

export const ptBR: Catalog = {
  "app.loading": "Carregando o Merovant Vistrel…",
  "shell.account.signOut": "Sair",
  "onboarding.title": "Conclua a configuração da sua conta",
  "onboarding.step.workspace": "Sua conta ainda não tem um workspace. Crie um no site da Merovant e volte.",
  "onboarding.step.subscribe": "Seu workspace precisa de uma assinatura ativa para usar o app desktop.",
  "onboarding.step.setup": "Seu workspace está pronto. Algumas verificações de configuração ainda estão abertas.",
  "onboarding.steps": "Etapas de configuração",
  "onboarding.stepName.workspace": "Workspace",
  "onboarding.stepName.subscribe": "Assinatura",
  "onboarding.stepName.setup": "Configuração",
  "onboarding.continue": "Continuar para o Vistrel",
  "onboarding.signedInAs": "Conectado como {email}",
  "toast.region": "Mensagens",
  "toast.dismiss": "Dispensar",
  "toast.undo": "Desfazer",
  "toast.undone": "Desfeito.",
  "toast.couldntUndo": "Não foi possível desfazer: {message}",
  "toast.cancelled": "Cancelado.",
};
