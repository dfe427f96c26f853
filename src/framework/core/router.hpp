#pragma once
// The one place every command from the page passes: the permission check for plugin
// commands, then the plugin or the program's own dispatcher. Every path ends in one answer.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/invocation.hpp"
#include "framework/core/plugin.hpp"

namespace vistrel::fw {

struct Routes {
    // The window's permission set: nullopt refuses the plugin command.
    std::function<std::optional<Scopes>(std::string_view command, std::string_view window_label)> admit;
    // The registered plugin of that name, or nullptr.
    std::function<Plugin*(std::string_view name)> plugin;
    // The program's own commands; false for an unknown name.
    std::function<bool(Invocation&)> dispatch;
};

std::string not_allowed_text(std::string_view command);  // "Command {name} not allowed by ACL"
std::string not_found_text(std::string_view command);    // "Command {name} not found"

// Runs on the GTK main thread. Takes care that `inv.responder` answers exactly once, also when
// a handler throws or keeps no answer.
void route_invocation(Invocation& inv, const Routes& routes);

}  // namespace vistrel::fw
