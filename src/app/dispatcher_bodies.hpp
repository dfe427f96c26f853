#pragma once
// The dispatcher's own pieces that tests and the application builder reach: the bodies it runs
// and the bodies that live in the dispatcher itself.
#include "app/command.hpp"

namespace vistrel::cmd {

// The bodies the dispatcher runs (init_dispatcher binds them all).
Bodies& command_bodies();

// Binds the bodies that belong to the dispatcher itself (show_window).
void bind_dispatcher_bodies(Bodies& bodies);

}  // namespace vistrel::cmd
