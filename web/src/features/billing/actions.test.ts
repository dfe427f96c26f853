// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { setTestPlatform } from "../../config/services";
import { ManualClock } from "../../lib/clock";
import { testSession } from "../../test/session";
import { FakePlatform } from "../../test/fakePlatform";
import { asBrowser, installFakeBridge } from "../../test/setup";
import { saveMonthToDate, saveStatement } from "./actions";
import { startLanguage } from "../../i18n/i18n";

let platform: FakePlatform;
beforeAll(async () => {
  platform = await new FakePlatform().start();
  setTestPlatform(platform.origin);
});
afterAll(() => platform.stop());
afterEach(() => asBrowser());
beforeAll(() => {
  localStorage.setItem("desktop.locale", "en");
  startLanguage();
});

async function signedInSession() {
  platform.identity = { ...platform.identity, organization: { uuid: "AB12CD34-0000-0000-0000-000000000000", name: "O" } };
  const { session, toasts } = testSession({ clock: new ManualClock() });
  await session.start();
  expect(session.get().phase).toBe("signedIn");
  toasts.set([]);
  return { session, toasts };
}

describe("billing saves", () => {
  it("a statement file: cookie request, saved under its name, toast with the path", async () => {
    const bridge = installFakeBridge();
    bridge.command("save_download", () => "/home/ada/merovant.pdf");
    platform.route("GET /core/api/subscriptions/statements/st-1/pdf", () => ({
      text: "%PDF-1.7",
      headers: { "content-type": "application/pdf" },
    }));
    const { session, toasts } = await signedInSession();
    await saveStatement(session, { uuid: "st-1", period: "2026-11", version: 2 }, "pdf");
    const call = bridge.callsOf("save_download")[0];
    expect(call.headers).toEqual({ "x-file-name": "merovant-usage-AB12CD34-2026-11-v2.pdf" });
    expect(new TextDecoder().decode(call.args as Uint8Array)).toBe("%PDF-1.7");
    const seen = platform.seen("GET /core/api/subscriptions/statements/st-1/pdf")[0].headers;
    expect(seen.cookie).toBe("access_token=tok; org_uuid=ab12cd34000000000000000000000000");
    expect(seen.accept).toBe("*/*");
    expect(toasts.get().map((t) => [t.kind, t.text])).toEqual([["success", "Saved to /home/ada/merovant.pdf"]]);
  });

  it("a failed statement answer says what to do by its status, not the platform's text", async () => {
    installFakeBridge().command("save_download", () => "/x");
    platform.route("GET /core/api/subscriptions/statements/st-2/csv", () => ({ status: 404, text: "" }));
    platform.route("GET /core/api/subscriptions/statements/st-3/csv", () => ({ status: 403, json: { error: "billing.read denied" } }));
    const { session, toasts } = await signedInSession();
    await saveStatement(session, { uuid: "st-2", period: "p", version: 1 }, "csv");
    await saveStatement(session, { uuid: "st-3", period: "p", version: 1 }, "csv");
    expect(toasts.get().map((t) => [t.kind, t.text])).toEqual([
      ["error", "Couldn’t download the file: Merovant had a problem on its side. Retry in a few minutes."],
      [
        "error",
        "Couldn’t download the file: your account may no longer have access to this organization. Sign in again or ask one of its admins.",
      ],
    ]);
  });

  it.each([
    ["en", "Couldn’t download the file: no organization is open. Choose one under Organization in the account menu, then try again."],
    [
      "es",
      "No se pudo descargar el archivo: no hay ninguna organización abierta. Elige una en Organización, en el menú de la cuenta, y vuelve a intentarlo.",
    ],
    [
      "pt-BR",
      "Não foi possível baixar o arquivo: nenhuma organização está aberta. Escolha uma em Organização, no menu da conta, e tente de novo.",
    ],
  ])("without an organization open, both saves say so and where to choose one (%s)", async (locale, text) => {
    const bridge = installFakeBridge();
    bridge.command("save_download", () => "/x");
    localStorage.setItem("desktop.locale", locale);
    await startLanguage();
    try {
      const { session, toasts } = testSession({ clock: new ManualClock() });
      for (const save of [
        () => saveStatement(session, { uuid: "st-1", period: "2026-11", version: 2 }, "pdf"),
        () => saveMonthToDate(session),
      ]) {
        toasts.set([]);
        await save();
        expect(toasts.get().map((t) => [t.kind, t.text])).toEqual([["error", text]]);
      }
      expect(bridge.callsOf("save_download")).toEqual([]);
    } finally {
      localStorage.setItem("desktop.locale", "en");
      await startLanguage();
    }
  });

  it("the month-to-date export pages the statement and writes CSV", async () => {
    const bridge = installFakeBridge();
    bridge.command("save_download", () => null);
    platform.workflow("subscription.statement.build", (d) => ({
      is_terminal: true,
      state_data: {
        period: "2026-12",
        total: 7000,
        columns: ["item", "cost"],
        rows: d.offset === 0 ? [{ item: 'GPU, "large"', cost: 3 }] : [{ item: "disk" }],
      },
    }));
    const { session, toasts } = await signedInSession();
    await saveMonthToDate(session);
    const call = bridge.callsOf("save_download")[0];
    expect(call.headers).toEqual({ "x-file-name": "merovant-usage-AB12CD34-2026-12-to-date.csv" });
    expect(new TextDecoder().decode(call.args as Uint8Array)).toBe('item,cost\r\n"GPU, ""large""",3\r\ndisk,');
    expect(toasts.get()).toEqual([]); // the person cancelled the dialog
  });
});
