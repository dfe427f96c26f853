// @vitest-environment jsdom
// "Add a chat" for a signed-in member: the organization's published chat spaces, each added with
// a click, the ones already added marked, and what went wrong said in the sheet.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { baseServices, type BaseServices } from "../../../services/services";
import { startLanguage } from "../../../i18n/i18n";
import { Store } from "../../../lib/store";
import type { Chats, ChatSpace } from "../chats";
import { chatsServices } from "../context";
import { ChatSheets } from "./ChatSheets";

const ACME: ChatSpace = { name: "acme", url: "https://acme.chat.example", host: "acme.chat.example" };
const BAKERY: ChatSpace = { name: "bakery", url: "https://bakery.chat.example", host: "bakery.chat.example" };
const CAFE: ChatSpace = { name: "cafe", url: "https://cafe.chat.example", host: "cafe.chat.example" };

/** Chats whose spaces and adding answer as the test says, recording the links added. */
function fakeChats(spaces: () => Promise<ChatSpace[]>, answer: (link: string) => Promise<string | null> = async () => null) {
  const added: string[] = [];
  let settle: () => void = () => {};
  const chats = {
    sheet: new Store<{ open: "add" | "settings" | null }>({ open: "add" }),
    list: new Store({ apps: [{ chatUrl: "https://bakery.chat.example/" }], keepAlive: 5 }),
    spaces,
    hasHost: (host: string) => host === BAKERY.host,
    addByLink: (link: string) => {
      added.push(link);
      return new Promise<string | null>((resolve) => (settle = () => void answer(link).then(resolve)));
    },
  };
  return { chats: chats as unknown as Chats, added, settle: () => settle() };
}

function show(chats: Chats, signedIn = true) {
  const session = new Store({ phase: signedIn ? "signedIn" : "signedOut", identity: signedIn ? { id: "u1" } : null });
  const services = { session } as unknown as BaseServices;
  render(baseServices.provide(services, chatsServices.provide({ ...services, chats }, <ChatSheets />)));
  return screen.getByRole("dialog", { name: "Add a chat" });
}

beforeEach(async () => {
  localStorage.setItem("desktop.locale", "en");
  await startLanguage();
});
afterEach(cleanup);

describe("adding an organization's chat space", () => {
  it("lists the spaces, marks the added ones, and adds one with a click", async () => {
    const { chats, added, settle } = fakeChats(async () => [ACME, BAKERY, CAFE]);
    const dialog = show(chats);
    expect(within(dialog).getByRole("status").textContent).toBe(" Looking for chat spaces…");
    const org = within(dialog).getByRole("region", { name: "Your organization" });
    const rows = await within(org).findAllByRole("listitem");
    expect(rows.map((r) => r.textContent)).toEqual([
      "acmehttps://acme.chat.exampleAdd",
      "bakeryhttps://bakery.chat.exampleAdded",
      "cafehttps://cafe.chat.exampleAdd",
    ]);
    fireEvent.click(within(rows[0]).getByRole("button", { name: "Add" }));
    expect(added).toEqual(["https://acme.chat.example"]);
    // While it is added, nothing else can be.
    expect(within(rows[0]).getByRole("button").textContent).toBe("Adding…");
    expect(within(rows[2]).getByRole("button", { name: "Add" }).hasAttribute("disabled")).toBe(true);
    await act(async () => settle());
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps the sheet open with the reason when adding failed", async () => {
    const { chats, settle } = fakeChats(
      async () => [ACME],
      async () => "That address isn’t a Merovant app chat.",
    );
    const dialog = show(chats);
    const org = within(dialog).getByRole("region", { name: "Your organization" });
    fireEvent.click(await within(org).findByRole("button", { name: "Add" }));
    await act(async () => settle());
    expect(within(dialog).getByRole("alert").textContent).toBe("Couldn’t add the chat. That address isn’t a Merovant app chat.");
    expect(within(org).getByRole("button", { name: "Add" }).hasAttribute("disabled")).toBe(false);
  });

  // A list the platform refuses is in failures.test.tsx.
  it("says so when none are published", async () => {
    const { chats } = fakeChats(async () => []);
    const dialog = show(chats);
    expect(await within(dialog).findByText("No published chat spaces in this organization.")).toBeTruthy();
  });

  it("offers only the link without a sign-in", () => {
    let asked = 0;
    const { chats } = fakeChats(async () => {
      asked++;
      return [ACME];
    });
    const dialog = show(chats, false);
    expect(within(dialog).queryByRole("region")).toBeNull();
    expect(within(dialog).getByRole("textbox", { name: "Chat link" })).toBeTruthy();
    expect(asked).toBe(0);
  });
});
