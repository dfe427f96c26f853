// Texts of the onboarding screen, in every language: they load with the screen, which a sign-in
// asks for only when the account is not set up yet.
export const en = {
  "onboarding.title": "Finish setting up your account",
  "onboarding.step.workspace": "Your account has no workspace yet. Create one in Merovant, then come back and check again.",
  "onboarding.step.subscribe":
    "Your workspace needs an active subscription before you can use the desktop app. Subscribe in Merovant, then come back and check again.",
  "onboarding.step.setup": "Your workspace is ready. A few setup checks are still open.",
  "onboarding.steps": "Setup steps",
  "onboarding.stepName.workspace": "Workspace",
  "onboarding.stepName.subscribe": "Subscription",
  "onboarding.stepName.setup": "Setup",
  "onboarding.open.workspace": "Create a workspace in Merovant",
  "onboarding.open.subscribe": "Subscribe in Merovant",
  "onboarding.opensInBrowser": "Opens in your browser",
  "onboarding.opened": "Opened Merovant in your browser. When you’re done there, choose Check again.",
  "onboarding.openFailed": "Couldn’t open your browser. Go to {address}, then choose Check again.",
  "onboarding.checkAgain": "Check again",
  "onboarding.checking": "Checking your account…",
  "onboarding.still.workspace": "Your account still has no workspace.",
  "onboarding.still.subscribe": "Your workspace has no active subscription yet.",
  "onboarding.still.setup": "Your workspace is ready; a few setup checks are still open.",
  "onboarding.continue.subscribe": "Open Vistrel without a subscription",
  "onboarding.continue.setup": "Continue to Vistrel",
  "onboarding.signedInAs": "Signed in as {email}",
} as const;

type Texts = Record<keyof typeof en, string>;

// These keys join the page's (the page gets the texts when the screen loads).
declare module "../../i18n/catalogs" {
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type -- merges the keys in
  interface Messages extends Record<keyof typeof en, string> {}
}

export const es: Texts = {
  "onboarding.title": "Termina de configurar tu cuenta",
  "onboarding.step.workspace": "Tu cuenta todavía no tiene un espacio de trabajo. Crea uno en Merovant y vuelve a comprobarlo aquí.",
  "onboarding.step.subscribe":
    "Tu espacio de trabajo necesita una suscripción activa para usar la app de escritorio. Suscríbete en Merovant y vuelve a comprobarlo aquí.",
  "onboarding.step.setup": "Tu espacio de trabajo está listo. Quedan algunas comprobaciones de configuración.",
  "onboarding.steps": "Pasos de configuración",
  "onboarding.stepName.workspace": "Espacio de trabajo",
  "onboarding.stepName.subscribe": "Suscripción",
  "onboarding.stepName.setup": "Configuración",
  "onboarding.open.workspace": "Crear un espacio de trabajo en Merovant",
  "onboarding.open.subscribe": "Suscribirse en Merovant",
  "onboarding.opensInBrowser": "Se abre en tu navegador",
  "onboarding.opened": "Merovant se abrió en tu navegador. Cuando termines allí, elige Comprobar de nuevo.",
  "onboarding.openFailed": "No se pudo abrir tu navegador. Ve a {address} y luego elige Comprobar de nuevo.",
  "onboarding.checkAgain": "Comprobar de nuevo",
  "onboarding.checking": "Comprobando tu cuenta…",
  "onboarding.still.workspace": "Tu cuenta todavía no tiene un espacio de trabajo.",
  "onboarding.still.subscribe": "Tu espacio de trabajo todavía no tiene una suscripción activa.",
  "onboarding.still.setup": "Tu espacio de trabajo está listo; quedan algunas comprobaciones de configuración.",
  "onboarding.continue.subscribe": "Abrir Vistrel sin suscripción",
  "onboarding.continue.setup": "Continuar a Vistrel",
  "onboarding.signedInAs": "Sesión iniciada como {email}",
};

export const ptBR: Texts = {
  "onboarding.title": "Conclua a configuração da sua conta",
  "onboarding.step.workspace": "Sua conta ainda não tem um workspace. Crie um no Merovant e volte para verificar de novo.",
  "onboarding.step.subscribe":
    "Seu workspace precisa de uma assinatura ativa para usar o app desktop. Assine no Merovant e volte para verificar de novo.",
  "onboarding.step.setup": "Seu workspace está pronto. Algumas verificações de configuração ainda estão abertas.",
  "onboarding.steps": "Etapas de configuração",
  "onboarding.stepName.workspace": "Workspace",
  "onboarding.stepName.subscribe": "Assinatura",
  "onboarding.stepName.setup": "Configuração",
  "onboarding.open.workspace": "Criar um workspace no Merovant",
  "onboarding.open.subscribe": "Assinar no Merovant",
  "onboarding.opensInBrowser": "Abre no seu navegador",
  "onboarding.opened": "O Merovant foi aberto no seu navegador. Quando terminar lá, escolha Verificar de novo.",
  "onboarding.openFailed": "Não foi possível abrir o seu navegador. Acesse {address} e depois escolha Verificar de novo.",
  "onboarding.checkAgain": "Verificar de novo",
  "onboarding.checking": "Verificando sua conta…",
  "onboarding.still.workspace": "Sua conta ainda não tem um workspace.",
  "onboarding.still.subscribe": "Seu workspace ainda não tem uma assinatura ativa.",
  "onboarding.still.setup": "Seu workspace está pronto; algumas verificações de configuração ainda estão abertas.",
  "onboarding.continue.subscribe": "Abrir o Vistrel sem assinatura",
  "onboarding.continue.setup": "Continuar para o Vistrel",
  "onboarding.signedInAs": "Conectado como {email}",
};
