// The event that asks for the sidebar's customize dialog, apart from the command table that
// sends it: the shell listens for it from the first view on.
/** Asks the sidebar's customize dialog to open (it may load after the event: the shell keeps it). */
export const CUSTOMIZE_EVENT = "merovant:customize-sidebar";
