// A list the keyboard moves through: a listbox whose selected row holds the one tab stop, the
// arrow keys (handled for the whole window) choose the next or previous row.
import type { ReactNode } from "react";
import { keyIsForHandler } from "./modalLayer";
import styles from "./ui.module.css";

export interface ListColumnProps<T> {
  label: string;
  items: T[];
  keyOf: (item: T) => string;
  selected: string | null;
  onSelect: (item: T) => void;
  row: (item: T, selected: boolean) => ReactNode;
}

export function ListColumn<T>({ label, items, keyOf, selected, onSelect, row }: ListColumnProps<T>) {
  const anySelected = items.some((i) => keyOf(i) === selected);
  return (
    <div role="listbox" aria-label={label} data-list-column className={styles.list}>
      {items.map((item, index) => {
        const key = keyOf(item);
        const isSelected = key === selected;
        return (
          <div
            key={key}
            role="option"
            data-list-row
            data-key={key}
            aria-selected={isSelected}
            tabIndex={isSelected || (!anySelected && index === 0) ? 0 : -1}
            className={styles.row}
            onClick={() => onSelect(item)}
            onKeyDown={(e) => {
              if ((e.key === "Enter" || e.key === " ") && keyIsForHandler(e)) {
                e.preventDefault();
                onSelect(item);
              }
            }}
          >
            {row(item, isSelected)}
          </div>
        );
      })}
    </div>
  );
}
