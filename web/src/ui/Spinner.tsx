/**
 * A turning ring. With a label it is the wait's own status for screen readers; without one it
 * only decorates a status whose words are visible beside it (so they are not read twice).
 */
export function Spinner({ label }: { label?: string }) {
  if (label === undefined) {
    return (
      <span className="spinner" aria-hidden="true">
        <span className="spinner-ring" />
      </span>
    );
  }
  return (
    <span className="spinner" role="status" aria-live="polite">
      <span className="spinner-ring" aria-hidden="true" />
      <span className="visually-hidden">{label}</span>
    </span>
  );
}

/** A visible wait line: the ring and its words, read once as one status. */
export function WaitLine({ children, className }: { children: React.ReactNode; className?: string }) {
  return (
    <p className={className} role="status">
      <Spinner /> {children}
    </p>
  );
}

export function CenteredSpinner({ label }: { label: string }) {
  return (
    <div className="centered">
      <Spinner label={label} />
    </div>
  );
}
