import { afterEach, describe, expect, it, vi } from "vitest";
import { languageStore, translate } from "../i18n/i18n";
import type { Locale } from "../i18n/locale";
import { SignedOutError, TokenEndpointError, WorkflowError } from "./errors";
import { failureReason, failureSentence, failureText } from "./failure";

const OFFLINE = {
  en: "Merovant can't be reached from this computer. Check the internet connection, then retry.",
  es: "no se puede llegar a Merovant desde este equipo. Comprueba la conexión a internet y reintenta.",
  "pt-BR": "não é possível alcançar a Merovant deste computador. Verifique a conexão com a internet e tente de novo.",
};
const ACCESS = {
  en: "your account may no longer have access to this organization. Sign in again or ask one of its admins.",
  es: "puede que tu cuenta ya no tenga acceso a esta organización. Vuelve a iniciar sesión o pregunta a uno de sus administradores.",
  "pt-BR": "sua conta pode não ter mais acesso a esta organização. Entre de novo ou peça a um dos administradores.",
};
const SERVER = {
  en: "Merovant had a problem on its side. Retry in a few minutes.",
  es: "Merovant tuvo un problema de su lado. Reintenta en unos minutos.",
  "pt-BR": "a Merovant teve um problema do lado dela. Tente de novo em alguns minutos.",
};

const failures: [string, unknown, string, Record<Locale, string>][] = [
  ["the page's fetch fails", new TypeError("Failed to fetch"), "Failed to fetch", OFFLINE],
  ["the native fetch fails", "error sending request for url (https://x.test/)", "error sending request", OFFLINE],
  ["the session is gone", new SignedOutError(), "You are signed out.", ACCESS],
  ["the token endpoint refuses", new TokenEndpointError(400, "invalid_grant"), "invalid_grant", ACCESS],
  ["the token endpoint fails", new TokenEndpointError(503, "token request failed (503)"), "token request failed (503)", SERVER],
  ["the token endpoint fails at 500", new TokenEndpointError(500, "token request failed (500)"), "token request failed (500)", SERVER],
  ["a workflow is forbidden", new WorkflowError("data.x", "permission denied: data.x", 403), "permission denied", ACCESS],
  ["a workflow is unauthorized", new WorkflowError("data.x", "HTTP 401", 401), "HTTP 401", ACCESS],
  [
    "a workflow is unknown",
    new WorkflowError("data.chat.conversations.list", "unknown workflow data.chat.conversations.list", 404),
    "unknown workflow",
    SERVER,
  ],
  ["a workflow failed", new WorkflowError("data.x", "workflow failed", 0), "workflow failed", SERVER],
  ["an answer is unreadable", new Error("Invalid type: Expected string"), "Invalid type", SERVER],
];

describe("the sentence for a failed platform call", () => {
  afterEach(() => {
    languageStore.set({ setting: "system", locale: "pt-BR" });
    vi.restoreAllMocks();
  });

  describe.each(["en", "es", "pt-BR"] as const)("in %s", (locale) => {
    it.each(failures)("%s", (_name, error, raw, says) => {
      languageStore.set({ setting: locale, locale });
      const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
      const reason = failureReason("reading the list", error);
      expect(reason).toBe(says[locale]);
      expect(reason).not.toContain(raw);
      // The platform's own text is kept for diagnosis, in the console only.
      expect(warn).toHaveBeenCalledWith("reading the list failed:", expect.stringContaining(raw));
    });
  });
});

describe("the sentence on its own", () => {
  it.each([
    ["en", "access", "Your account may no longer have access to this organization. Sign in again or ask one of its admins."],
    ["en", "server", "Merovant had a problem on its side. Retry in a few minutes."],
    ["es", "offline", "No se puede llegar a Merovant desde este equipo. Comprueba la conexión a internet y reintenta."],
    ["pt-BR", "server", "A Merovant teve um problema do lado dela. Tente de novo em alguns minutos."],
  ] as const)("%s, %s: starts with a capital", (locale, kind, says) => {
    expect(failureSentence((key, params) => translate(locale, key, params), kind)).toBe(says);
  });
});

describe("the text of work that mixes platform calls with other steps", () => {
  afterEach(() => {
    languageStore.set({ setting: "system", locale: "pt-BR" });
    vi.restoreAllMocks();
  });

  it.each<[string, unknown, string]>([
    ["a workflow refused", new WorkflowError("runner.group-creation", "forbidden", 403), ACCESS.en.replace(/^y/, "Y")],
    ["the platform unreachable", new TypeError("error sending request"), OFFLINE.en],
    ["a native answer", "The VM is not running.", "The VM is not running."],
    ["a sentence of ours", new Error("Connect this computer first."), "Connect this computer first."],
  ])("%s", (_name, error, says) => {
    languageStore.set({ setting: "en", locale: "en" });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(failureText("creating the group", error)).toBe(says);
  });

  it("after a colon the platform's sentence keeps its first letter as written", () => {
    languageStore.set({ setting: "en", locale: "en" });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(failureText("queueing", new WorkflowError("x", "forbidden", 403), "afterColon")).toBe(ACCESS.en);
    expect(failureText("queueing", "The VM is not running.", "afterColon")).toBe("The VM is not running.");
  });
});
