export function Spinner({ label }: { label: string }) {
  return (
    <span className="spinner" role="status" aria-live="polite">
      <span className="spinner-ring" aria-hidden="true" />
      <span className="visually-hidden">{label}</span>
    </span>
  );
}

export function CenteredSpinner({ label }: { label: string }) {
  return (
    <div className="centered">
      <Spinner label={label} />
    </div>
  );
}
