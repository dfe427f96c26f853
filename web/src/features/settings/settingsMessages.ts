// Texts of the settings dialog and of the panel a desktop-only page shows in a browser. Both are
// drawn with the rest of the features (the dialogs' layer, their pages), so their texts come
// with them (app/compose.ts), in every language.
export const en = {
  "settings.title.ai-tools": "Settings · AI tools",
  "settings.title.computer-use": "Settings · Computer use",
  "settings.title.voice": "Settings · Voice",
  "settings.title.notifications": "Settings · Notifications",
  "settings.title.about": "Settings · About Merovant Vistrel",
  "settings.tab.ai-tools": "AI tools",
  "settings.tab.computer-use": "Computer use",
  "settings.tab.voice": "Voice",
  "settings.tab.notifications": "Notifications",
  "settings.tab.about": "About",
  "settings.close": "Close",
  "settings.pending": "These settings aren’t available in this build yet.",
  "voice.settings.linux": "Voice mode is not available on Linux yet: the Linux app cannot use the microphone.",
  "aitools.browser": "AI tools connect to the desktop app.",
  "desktopOnly.ai-tools": "AI tools on your computer",
  "desktopOnly.computer-use": "Computer use",
  "desktopOnly.this-computer": "This computer",
  "desktopOnly.chat-link": "Chats from other organizations",
  "desktopOnly.line": "This lives in the Merovant Vistrel desktop app.",
  "desktopOnly.download": "Download Vistrel for {label}",
  "desktopOnly.get": "Get Merovant Vistrel",
  "desktopOnly.open": "Already have it? Open Vistrel",
  "desktopOnly.remoteMcp": "Any AI tool can also use Merovant’s remote MCP server at {address}.",
} as const;

type Texts = Record<keyof typeof en, string>;

// These keys join the page's when the module that draws them loads.
declare module "../../i18n/catalogs" {
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type -- merges the keys in
  interface Messages extends Record<keyof typeof en, string> {}
}

export const es: Texts = {
  "settings.title.ai-tools": "Ajustes · Herramientas de IA",
  "settings.title.computer-use": "Ajustes · Uso del ordenador",
  "settings.title.voice": "Ajustes · Voz",
  "settings.title.notifications": "Ajustes · Notificaciones",
  "settings.title.about": "Ajustes · Acerca de Merovant Vistrel",
  "settings.tab.ai-tools": "Herramientas de IA",
  "settings.tab.computer-use": "Uso del ordenador",
  "settings.tab.voice": "Voz",
  "settings.tab.notifications": "Notificaciones",
  "settings.tab.about": "Acerca de",
  "settings.close": "Cerrar",
  "settings.pending": "Estos ajustes todavía no están disponibles en esta versión.",
  "voice.settings.linux": "El modo de voz todavía no está disponible en Linux: la app para Linux no puede usar el micrófono.",
  "aitools.browser": "Las herramientas de IA se conectan a la app de escritorio.",
  "desktopOnly.ai-tools": "Herramientas de IA en tu ordenador",
  "desktopOnly.computer-use": "Uso del ordenador",
  "desktopOnly.this-computer": "Este ordenador",
  "desktopOnly.chat-link": "Chats de otras organizaciones",
  "desktopOnly.line": "Esto está en la app de escritorio Merovant Vistrel.",
  "desktopOnly.download": "Descargar Vistrel para {label}",
  "desktopOnly.get": "Obtener Merovant Vistrel",
  "desktopOnly.open": "¿Ya la tienes? Abrir Vistrel",
  "desktopOnly.remoteMcp": "Cualquier herramienta de IA también puede usar el servidor MCP remoto de Merovant en {address}.",
};

export const ptBR: Texts = {
  "settings.title.ai-tools": "Configurações · Ferramentas de IA",
  "settings.title.computer-use": "Configurações · Uso do computador",
  "settings.title.voice": "Configurações · Voz",
  "settings.title.notifications": "Configurações · Notificações",
  "settings.title.about": "Configurações · Sobre o Merovant Vistrel",
  "settings.tab.ai-tools": "Ferramentas de IA",
  "settings.tab.computer-use": "Uso do computador",
  "settings.tab.voice": "Voz",
  "settings.tab.notifications": "Notificações",
  "settings.tab.about": "Sobre",
  "settings.close": "Fechar",
  "settings.pending": "Estas configurações ainda não estão disponíveis nesta versão.",
  "voice.settings.linux": "O modo de voz ainda não está disponível no Linux: o app para Linux não pode usar o microfone.",
  "aitools.browser": "As ferramentas de IA se conectam ao app desktop.",
  "desktopOnly.ai-tools": "Ferramentas de IA no seu computador",
  "desktopOnly.computer-use": "Uso do computador",
  "desktopOnly.this-computer": "Este computador",
  "desktopOnly.chat-link": "Chats de outras organizações",
  "desktopOnly.line": "Isto fica no app desktop Merovant Vistrel.",
  "desktopOnly.download": "Baixar o Vistrel para {label}",
  "desktopOnly.get": "Obter o Merovant Vistrel",
  "desktopOnly.open": "Já tem? Abrir o Vistrel",
  "desktopOnly.remoteMcp": "Qualquer ferramenta de IA também pode usar o servidor MCP remoto da Merovant em {address}.",
};
