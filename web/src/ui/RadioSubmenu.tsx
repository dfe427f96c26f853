// A submenu of a dropdown menu that picks one of a few values: "Label ›" opens the choices, the
// current one checked. Picking one calls `onPick` with that option's value.
import * as Menu from "@radix-ui/react-dropdown-menu";

export interface RadioOption<T extends string> {
  value: T;
  label: string;
}

export interface RadioSubmenuProps<T extends string> {
  label: string;
  value: string | undefined;
  options: readonly RadioOption<T>[];
  onPick: (value: T) => void;
  disabled?: boolean;
}

export function RadioSubmenu<T extends string>({ label, value, options, onPick, disabled = false }: RadioSubmenuProps<T>) {
  return (
    <Menu.Sub>
      <Menu.SubTrigger className="menu-item" disabled={disabled}>
        {label} ›
      </Menu.SubTrigger>
      <Menu.Portal>
        <Menu.SubContent className="menu">
          <Menu.RadioGroup
            value={value}
            onValueChange={(v) => {
              const picked = options.find((o) => o.value === v);
              // Stryker disable next-line ConditionalExpression: the menu hands on only the values of its items
              if (picked) onPick(picked.value);
            }}
          >
            {options.map((o) => (
              <Menu.RadioItem key={o.value} value={o.value} className="menu-item">
                <Menu.ItemIndicator className="menu-check">✓</Menu.ItemIndicator>
                {o.label}
              </Menu.RadioItem>
            ))}
          </Menu.RadioGroup>
        </Menu.SubContent>
      </Menu.Portal>
    </Menu.Sub>
  );
}
