// Pieces every view uses: its header, an empty state, a failure note that says what to do.
import type { ReactNode } from "react";
import styles from "./ui.module.css";

export function ViewHeader({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <header className={styles.header}>
      <h1 id="view-title">{title}</h1>
      {children && <div className={styles.actions}>{children}</div>}
    </header>
  );
}

export function Empty({ children }: { children: ReactNode }) {
  return <p className={styles.empty}>{children}</p>;
}

/** A failure with its consequence and what to do about it. */
export function Problem({ children, action }: { children: ReactNode; action?: ReactNode }) {
  return (
    <div className={styles.problem} role="alert">
      <div>{children}</div>
      {action}
    </div>
  );
}
