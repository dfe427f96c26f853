#pragma once
// The dispatcher's own pieces that tests and the application builder reach: the registry of
// bodies and the bodies that live in the dispatcher itself.
#include <string>
#include <string_view>

#include "lib/command.hpp"

namespace vistrel::cmd {

// The registry the areas bind their bodies in (init_dispatcher fills it).
Registry& body_registry();

// Binds the bodies that belong to the dispatcher itself (show_window).
void bind_dispatcher_bodies(Registry& registry);

// The answer of a command whose body this build does not have: "{name} is not available in this build".
std::string not_available_text(std::string_view name);

}  // namespace vistrel::cmd
