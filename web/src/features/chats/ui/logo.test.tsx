// @vitest-environment jsdom
// An app chat's logo in the sidebar: its stored https logo, else the first letter of its name.
import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { AppChat } from "../session/chatList";
import { ChatLogo } from "./ChatsSidebar";

afterEach(cleanup);

const app = (logoUrl?: string): AppChat =>
  ({
    id: "a1",
    clientKey: "k",
    name: "bakery",
    chatUrl: "https://bakery.example/chat",
    enabled: true,
    notify: "all",
    lastUsed: 0,
    ...(logoUrl !== undefined ? { logoUrl } : {}),
  }) as AppChat;

describe("an app chat's logo", () => {
  it.each<[string, string | undefined, string | null]>([
    ["an https logo", "https://cdn.bakery.example/logo.png", "https://cdn.bakery.example/logo.png"],
    ["an http logo", "http://cdn.bakery.example/logo.png", null],
    ["a script address", "javascript:alert(1)", null],
    ["no logo", undefined, null],
  ])("%s", (_n, logoUrl, shown) => {
    const { container } = render(<ChatLogo app={app(logoUrl)} status="ready" />);
    expect(container.querySelector("img")?.getAttribute("src") ?? null).toBe(shown);
    if (shown === null) expect(container.textContent).toBe("B");
  });

  it("falls back to the letter when the logo does not load", () => {
    const { container } = render(<ChatLogo app={app("https://cdn.bakery.example/gone.png")} />);
    fireEvent.error(container.querySelector("img")!);
    expect(container.querySelector("img")).toBeNull();
    expect(container.textContent).toBe("B");
  });
});
