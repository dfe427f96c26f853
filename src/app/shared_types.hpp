#pragma once
// The GLib classes that more than one thread of the start would set up.

namespace vistrel {

// Sets up, on the calling thread, the classes that the start's threads (the websocket loop, the
// keyring read) would otherwise set up at the same moment: GLib's one-time class setup can
// deadlock when two threads reach related classes together. `run` calls it before any thread of
// its own runs.
void set_up_shared_types();

}  // namespace vistrel
