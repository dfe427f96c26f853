// @vitest-environment jsdom
import * as Menu from "@radix-ui/react-dropdown-menu";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { RadioSubmenu } from "./RadioSubmenu";

afterEach(cleanup);

type Level = "all" | "mentions" | "off";
const OPTIONS = [
  { value: "all", label: "All messages" },
  { value: "mentions", label: "Mentions" },
  { value: "off", label: "Off" },
] as const satisfies readonly { value: Level; label: string }[];

function openMenu(props: { value: string | undefined; onPick: (v: Level) => void; disabled?: boolean }) {
  render(
    <Menu.Root open>
      <Menu.Portal>
        <Menu.Content>
          <RadioSubmenu label="Notifications" options={OPTIONS} {...props} />
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>,
  );
  const trigger = screen.getByRole("menuitem", { name: "Notifications ›" });
  fireEvent.keyDown(trigger, { key: "ArrowRight" });
  return trigger;
}

it("checks the current value and hands the picked option's value on", async () => {
  const onPick = vi.fn<(v: Level) => void>();
  openMenu({ value: "mentions", onPick });
  const items = await screen.findAllByRole("menuitemradio");
  expect(items.map((i) => [i.textContent, i.getAttribute("aria-checked")])).toEqual([
    ["All messages", "false"],
    ["✓Mentions", "true"],
    ["Off", "false"],
  ]);
  fireEvent.click(screen.getByRole("menuitemradio", { name: "Off" }));
  expect(onPick).toHaveBeenCalledWith("off");
});

it("a disabled submenu does not open", () => {
  const onPick = vi.fn<(v: Level) => void>();
  const trigger = openMenu({ value: "all", onPick, disabled: true });
  expect(trigger.getAttribute("aria-disabled")).toBe("true");
  expect(screen.queryAllByRole("menuitemradio")).toEqual([]);
});
