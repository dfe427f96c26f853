#pragma once
// The window's permission set: which framework and plugin commands ("plugin:{plugin}|{command}")
// the window "main" may call, and the URL scopes that then apply. The program's own commands are
// not in the set. admit() (app_context.hpp) is the check; these are the pieces the plugins and
// tests use.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/plugin.hpp"

namespace vistrel::context {

struct CommandGrant {
    std::optional<std::uint64_t> scope_id;
    std::vector<std::string_view> windows;   // glob patterns over window labels: only "main"
    std::vector<std::string_view> webviews;  // empty in every grant
    bool local = true;                       // for the window's own content only
};

struct GrantedCommand {
    std::string key;  // "plugin:http|fetch"
    std::vector<CommandGrant> grants;
};

// Every granted command, sorted by key.
std::span<const GrantedCommand> granted_commands();

// The allow list of a command scope (deny lists are empty), each entry {"url": pattern}. The
// platform's scopes also take the loopback patterns that installed test hooks name (and no
// others), so tests can reach local fake servers; read each time.
std::vector<Json> scope_allow(std::uint64_t scope_id);
// The global scope of a plugin (only "opener" has one).
std::vector<Json> global_allow(std::string_view plugin);

// Whether `url` matches an allow entry and no deny entry of `scopes`.
bool url_allowed(std::string_view url, const fw::Scopes& scopes);

// The HTTP plugin's check: "url not allowed on the configured scope: {url}".
std::expected<void, std::string> check_http_url(std::string_view url, const fw::Scopes& scopes);
// The opener's check: "Not allowed to open url {url}".
std::expected<void, std::string> check_open_url(std::string_view url, const fw::Scopes& scopes);

}  // namespace vistrel::context
