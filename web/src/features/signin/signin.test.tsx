// @vitest-environment jsdom
// The sign-in and onboarding screens on their own: what each offers, what a press does, and what
// the person reads while the browser or the web application is awaited.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AppServices } from "../../app/services";
import { SessionProvider } from "../../app/services";
import { baseServices, composedServices } from "../../services/services";
import { freshEnglishPage } from "../../test/page";
import { OnboardingScreen } from "./Onboarding";
import { SignInScreen } from "./SignIn";

let services: AppServices;
beforeEach(() => {
  services = freshEnglishPage();
});
afterEach(() => {
  cleanup();
  services.dispose();
});

const show = (screenView: React.ReactNode) => render(<SessionProvider services={services}>{screenView}</SessionProvider>);

describe("sign-in screen", () => {
  it("Sign in starts the browser's sign-in, and Cancel ends the one under way", async () => {
    const asked: string[] = [];
    services.session.signIn = async () => void asked.push("sign in");
    services.session.cancelSignIn = () => void asked.push("cancel");
    show(<SignInScreen />);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("Opens test-platform.invalid in your browser — Google, Apple and SSO work as on the web.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Merovant" }));
    expect(asked).toEqual(["sign in"]);
    act(() => services.session.update({ phase: "signingIn" }));
    expect(screen.getByRole("status").textContent).toBe(" Finish signing in in your browser…");
    // While the browser is awaited: no second sign-in, no way to chats only, no address before it is known.
    expect(screen.queryByRole("button", { name: "Sign in with Merovant" })).toBeNull();
    expect(screen.queryByText("Not an operator? Use app chats only")).toBeNull();
    expect(screen.queryByRole("button", { name: "Copy" })).toBeNull();
    expect(asked).toEqual(["sign in"]);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(asked).toEqual(["sign in", "cancel"]);
  });

  it.each([
    ["a clipboard that takes it", [true], "Copied"],
    ["a clipboard that refuses", [false], "Copy"],
    ["a clipboard that takes it once, then refuses", [true, false], "Copy"],
  ])("the sign-in page's address is there to copy, with %s", async (_case, takes, label) => {
    const written: string[] = [];
    const answers = [...takes];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (text: string) => (written.push(text), answers.shift() ? undefined : Promise.reject(new Error("denied"))) },
    });
    const address = "https://signin.example/oauth2/authorize?state=s1";
    act(() => services.session.update({ phase: "signingIn", signInAddress: address }));
    show(<SignInScreen />);
    const field = screen.getByLabelText<HTMLInputElement>("Browser didn’t open? Copy this address into it:");
    expect([field.value, field.readOnly]).toEqual([address, true]);
    for (const took of takes) {
      const press = screen.getByRole("button", { name: /^Cop/ });
      await act(async () => void fireEvent.click(press));
      await waitFor(() => expect(press.textContent).toBe(took ? "Copied" : "Copy"));
    }
    expect(written).toEqual(takes.map(() => address));
    // The address is selected whole, to copy by hand where the clipboard refuses.
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, address.length]);
    expect(screen.getByRole("button", { name: label })).toBeTruthy();
  });

  it("a focused address field selects it whole", () => {
    act(() => services.session.update({ phase: "signingIn", signInAddress: "https://signin.example/a" }));
    show(<SignInScreen />);
    const field = screen.getByLabelText<HTMLInputElement>("Browser didn’t open? Copy this address into it:");
    field.setSelectionRange(3, 3);
    fireEvent.focus(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 24]);
  });

  it("app chats only is asked once and enters the chats-only window", async () => {
    let attached = 0;
    services.session.partsAttached = async () => void attached++;
    show(<SignInScreen />);
    const link = screen.getByRole<HTMLButtonElement>("button", { name: "Not an operator? Use app chats only" });
    expect(services.view.get().chatsOnly).toBe(false);
    fireEvent.click(link);
    expect(attached).toBe(1);
    expect(link.disabled).toBe(true);
    expect(services.view.get()).toMatchObject({ chatsOnly: true, section: "plim" });
  });

  it("app chats only asked before the features are here is entered once they arrive", () => {
    services.session.partsAttached = async () => {};
    const drawn = (composed: AppServices | null) => baseServices.provide(services, composedServices.provide(composed, <SignInScreen />));
    const { rerender } = render(drawn(null));
    fireEvent.click(screen.getByRole("button", { name: "Not an operator? Use app chats only" }));
    expect(services.view.get().chatsOnly).toBe(false);
    rerender(drawn(services));
    expect(services.view.get()).toMatchObject({ chatsOnly: true, section: "plim" });
  });

  it("a failed sign-in says so, with its details folded", () => {
    act(() => services.session.update({ phase: "signedOut", error: "The browser sent no code back." }));
    show(<SignInScreen />);
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toBe("Couldn’t sign in.DetailsThe browser sent no code back.");
  });

  it("marks the first screen someone can act on once, however often it is drawn", () => {
    performance.clearMarks();
    show(<SignInScreen />);
    cleanup();
    show(<SignInScreen />);
    expect(performance.getEntriesByName("first-screen")).toHaveLength(1);
  });
});

describe("onboarding screen", () => {
  const atStep = (step: "workspace" | "subscribe" | "setup", email: string | null = "ada@example.com") =>
    act(() =>
      services.session.update({
        phase: "onboarding",
        onboardingStep: step,
        onboardingAccount: email === null ? undefined : { userUuid: "u1", email, name: "Ada" },
      }),
    );

  it("marks the step the account is at among the three, and whose account it is", () => {
    atStep("subscribe");
    show(<OnboardingScreen />);
    expect(document.querySelector("header")?.textContent).toBe("Merovant VistrelSigned in as ada@example.comSign out");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Finish setting up your account");
    const steps = within(screen.getByRole("list", { name: "Setup steps" })).getAllByRole("listitem");
    expect(steps.map((s) => [s.textContent, s.getAttribute("aria-current"), s.className])).toEqual([
      ["Workspace", null, ""],
      ["Subscription", "step", "current"],
      ["Setup", null, ""],
    ]);
  });

  it("the setup step has nothing to open: it offers only to go on, and going on enters the main view", () => {
    let entered = 0;
    services.session.enterMainView = () => void entered++;
    atStep("setup", null);
    show(<OnboardingScreen />);
    expect(screen.getByText("Your workspace is ready. A few setup checks are still open.").tagName).toBe("P");
    expect(screen.queryByRole("button", { name: "Check again" })).toBeNull();
    expect(document.querySelector("header")?.textContent).toBe("Merovant VistrelSign out");
    const go = screen.getByRole("button", { name: "Continue to Vistrel" });
    expect(go.className).toBe("button primary");
    fireEvent.click(go);
    expect(entered).toBe(1);
  });

  it("the subscribe step's way on is beside its page, not in its place", () => {
    atStep("subscribe");
    show(<OnboardingScreen />);
    expect(screen.getByRole("button", { name: "Open Vistrel without a subscription" }).className).toBe("button ghost");
  });

  it.each<[string, "workspace" | "subscribe", string, boolean, string]>([
    [
      "the workspace page opened",
      "workspace",
      "Create a workspace in Merovant",
      true,
      "Opened Merovant in your browser. When you’re done there, choose Check again.",
    ],
    [
      "the billing page opened",
      "subscribe",
      "Subscribe in Merovant",
      true,
      "Opened Merovant in your browser. When you’re done there, choose Check again.",
    ],
    [
      "a browser that does not open",
      "workspace",
      "Create a workspace in Merovant",
      false,
      "Couldn’t open your browser. Go to http://test-platform.invalid/web, then choose Check again.",
    ],
  ])("%s: the note says what to do next", async (_case, step, button, opens, note) => {
    const opened: string[] = [];
    window.open = ((url: string) => {
      if (!opens) throw new Error("blocked");
      opened.push(url);
      return null;
    }) as typeof window.open;
    atStep(step);
    show(<OnboardingScreen />);
    // Making a workspace comes first: there is nothing to go on to without one.
    expect(screen.getAllByRole("button").map((b) => [b.textContent, b.title])).toEqual([
      ["Sign out", ""],
      [button, "Opens in your browser"],
      ["Check again", ""],
      ...(step === "workspace" ? [] : [["Open Vistrel without a subscription", ""]]),
    ]);
    fireEvent.click(screen.getByRole("button", { name: button }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe(note));
    expect(opened).toEqual(
      opens ? [step === "workspace" ? "http://test-platform.invalid/web" : "http://test-platform.invalid/web/billing"] : [],
    );
  });

  it("while the account is checked again, neither way on can be pressed", async () => {
    let finish = () => {};
    services.session.startSession = () => new Promise<void>((resolve) => (finish = resolve));
    atStep("subscribe");
    show(<OnboardingScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    expect(screen.getByRole("status").textContent).toBe("Checking your account…");
    const off = () =>
      ["Check again", "Open Vistrel without a subscription"].map(
        (name) => screen.getByRole<HTMLButtonElement>("button", { name }).disabled,
      );
    expect(off()).toEqual([true, true]);
    await act(async () => finish());
    expect(off()).toEqual([false, false]);
    expect(screen.getByRole("status").textContent).toBe("Your workspace has no active subscription yet.");
  });

  it("checking again tells where the account still is, also when the check fails, and nothing once it moved on", async () => {
    atStep("workspace");
    show(<OnboardingScreen />);
    services.session.startSession = () => Promise.reject(new Error("offline"));
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Check again" })));
    expect(screen.getByRole("status").textContent).toBe("Your account still has no workspace.");
    services.session.startSession = async () => services.session.update({ phase: "signedIn" });
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Check again" })));
    expect(screen.getByRole("status").textContent).toBe("");
  });

  it("Sign out signs out", () => {
    let out = 0;
    services.session.signOut = async () => void out++;
    atStep("workspace");
    show(<OnboardingScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    expect(out).toBe(1);
  });
});
