// The chats' small icons, drawn here so they look the same on every desktop (emoji fonts are
// not everywhere). Each is decorative: its button carries the name.
const paths = {
  plus: "M8 3v10M3 8h10",
  clip: "M10.5 4.5 5.6 9.4a1.5 1.5 0 0 0 2.1 2.1l5-5a3 3 0 0 0-4.2-4.2l-5 5a4.5 4.5 0 0 0 6.4 6.4L13.5 10",
  pin: "M6 2h4l-.5 4 2.5 2.5H4L6.5 6zM8 8.5V14",
  trash: "M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.6 8.5h5.8l.6-8.5",
  file: "M4 2h5l3 3v9H4zM9 2v3h3",
  down: "M8 2.5v8M4.5 7 8 10.5 11.5 7M3 13.5h10",
  smile: "M8 14A6 6 0 1 0 8 2a6 6 0 0 0 0 12zM5.5 9.5s1 1.5 2.5 1.5 2.5-1.5 2.5-1.5M6 6.5h0M10 6.5h0",
};

export type IconName = keyof typeof paths;

export function Icon({ name, size = 16 }: { name: IconName; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      style={{ verticalAlign: "middle" }}
    >
      <path d={paths[name]} />
    </svg>
  );
}
