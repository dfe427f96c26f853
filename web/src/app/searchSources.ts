// What the search palette finds, gathered from the features that hold it: the sidebar's places,
// the board's decisions and sessions, the assistant's chats, the app chats, and the platform's
// apps and tickets (read for the window's organization, the same answers the AI tools read).
import { t } from "../i18n/i18n";
import { listApps, plainTitle, searchTickets } from "../features/aitools/platformData";
import type { Assistant } from "../features/assistant/assistant";
import type { Chats } from "../features/chats/chats";
import { placeName } from "../features/navigation/elsewhere";
import type { Navigation } from "../features/navigation/navigation";
import type { Found, SearchSources } from "../features/navigation/search";
import { SIDEBAR_PLACES, type SidebarEntry } from "../features/navigation/sidebar";
import type { AppSession } from "../session/appSession";

const joined = (...parts: (string | null | undefined)[]) => parts.filter((p) => p).join(" · ");

export interface SearchSourceDeps {
  session: AppSession;
  navigation: Navigation;
  assistant: Assistant;
  chats: Chats;
  choosePlace(place: SidebarEntry): void;
}

export function searchSources(d: SearchSourceDeps): SearchSources {
  const { session, navigation } = d;
  const withOrg = async <T>(signal: AbortSignal, read: (org: NonNullable<ReturnType<AppSession["org"]>>) => Promise<T>): Promise<T> => {
    const org = session.org();
    if (!org || signal.aborted) throw new Error("no organization");
    return org.guard(read(org));
  };
  const place = (p: SidebarEntry): Found => ({
    kind: "section",
    key: `place:${p.id}`,
    title: placeName(p.id),
    subtitle: "",
    keywords: [],
    open: () => d.choosePlace(p),
  });
  const appChats = () =>
    d.chats.list.get().apps.map((a): Found => ({
      kind: "chat",
      key: `chat:${a.id}`,
      title: a.name,
      subtitle: "",
      keywords: [],
      open: () => navigation.handlers.openPlimChat(a.id),
    }));
  return {
    local: () => {
      const { board, identity } = session.get();
      // The app chats without a sign-in show their own screen and nothing else.
      if (!identity && navigation.view.get().chatsOnly) return [...SIDEBAR_PLACES.filter((p) => p.id === "plim").map(place), ...appChats()];
      return [
        ...SIDEBAR_PLACES.map(place),
        ...board.decisions.map((x): Found => ({
          kind: "decision",
          key: `decision:${x.envelopeUuid}`,
          title: x.headline,
          subtitle: x.actorName,
          keywords: [],
          open: () => navigation.navigateTo({ kind: "decision", id: x.envelopeUuid }),
        })),
        ...board.sessions.map((x): Found => ({
          kind: "session",
          key: `session:${x.uuid}`,
          title: x.title || t("search.kind.session"),
          subtitle: joined(x.agentName, x.status),
          keywords: [],
          open: () => navigation.navigateTo({ kind: "session", id: x.uuid }),
        })),
        ...d.assistant.get().conversations.map((c): Found => ({
          kind: "conversation",
          key: `conversation:${c.id}`,
          title: plainTitle(c.title) || t("search.kind.conversation"),
          subtitle: "",
          keywords: c.preview ? [c.preview] : [],
          open: () => navigation.handlers.openConversation(c.id),
        })),
        ...appChats(),
      ];
    },
    apps: (signal) =>
      withOrg(signal, (org) => listApps(org.workflows, org.organizationUuid)).then((apps) =>
        apps.map((a): Found => ({
          kind: "app",
          key: `app:${a.id}`,
          title: a.name,
          subtitle: "",
          keywords: [],
          inBrowser: true,
          open: () => navigation.navigateTo({ kind: "app", id: a.id }),
        })),
      ),
    tickets: (query, signal) =>
      withOrg(signal, (org) => searchTickets(org.workflows, org.organizationUuid, query)).then((tickets) =>
        tickets.map((x): Found => ({
          kind: "ticket",
          key: `ticket:${x.id}`,
          title: x.title || t("search.kind.ticket"),
          subtitle: joined(x.status, x.priority, x.repository),
          keywords: [],
          inBrowser: true,
          open: () => navigation.openInWeb("tickets"),
        })),
      ),
  };
}
