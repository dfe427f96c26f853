/*
 * Routes a command by name. Without the "plugin:" prefix it goes to the program's dispatcher.
 * Otherwise the window's permission check runs first, and the rest of the name is split at '|'
 * into plugin and command. route_invocation turns exceptions and unhandled names into rejections.
 */
#include "framework/core/router.hpp"

#include <exception>

#include "common/log.hpp"

namespace vistrel::fw {
namespace {
constexpr std::string_view plugin_prefix = "plugin:";
constexpr std::string_view log_target = "merovant_vistrel_lib::bridge";

bool route(Invocation& inv, const Routes& routes) {
    const std::string& name = inv.command;
    if (!name.starts_with(plugin_prefix)) {
        // With no dispatcher set, the command counts as not found.
        return routes.dispatch && routes.dispatch(inv);
    }
    // With no admit function set, every plugin command is refused.
    std::optional<Scopes> scopes = routes.admit ? routes.admit(name, inv.window_label) : std::nullopt;
    if (!scopes) {
        inv.responder->reject(not_allowed_text(name));
        return true;  // mutate: skip (the rejection above is the one answer; a second is dropped)
    }
    // "plugin:http|fetch" gives plugin "http" and command "fetch". A name without '|' passes the
    // permission check first and is then reported as not found.
    std::string_view rest = std::string_view(name).substr(plugin_prefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return false;
    Plugin* plugin = routes.plugin ? routes.plugin(rest.substr(0, bar)) : nullptr;
    return plugin && plugin->handle(rest.substr(bar + 1), inv, *scopes);
}
}  // namespace

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

void route_invocation(Invocation& inv, const Routes& routes) {
    bool handled = false;
    try {
        handled = route(inv, routes);
    } catch (const std::exception& e) {
        // The command's name is safe to log; its arguments never are.
        log_error(log_target, "bridge: command " + inv.command + " failed: " + e.what());
        inv.responder->reject("command " + inv.command + " failed: " + e.what());
        return;
    } catch (...) {
        log_error(log_target, "bridge: command " + inv.command + " failed");
        inv.responder->reject("command " + inv.command + " failed");
        return;
    }
    // If a handler already answered, these rejections go nowhere, since the responder takes only
    // the first answer.
    if (!handled) inv.responder->reject(not_found_text(inv.command));
}

}  // namespace vistrel::fw
