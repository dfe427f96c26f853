/*
 * Builds, once, a sorted table of the plugin commands the window "main" may call, each with its
 * grants, and answers admit() from it. A command key is found by binary search, and its grants are
 * kept when their window globs match the caller's label. The scopes of those grants, plus the
 * plugin's global scope, are merged into one allow list. url_allowed then tests a URL against that
 * list, and the HTTP and opener checks wrap it with their own error texts. The platform scopes are
 * rebuilt on each call, so test-hook loopback patterns are read fresh every time.
 */
#include "app_context/permissions.hpp"

#include <algorithm>
#include <cstdlib>

#include "app_context/app_context.hpp"
#include "common/test_hooks.hpp"
#include "common/url.hpp"
#include "context/values.hpp"

namespace vistrel::context {
namespace {

// Every key in the table starts with this prefix; admit() uses it both to pass non-plugin commands
// through and to cut the plugin name out of a key.
constexpr std::string_view plugin_prefix = "plugin:";

// One row of the source table; build_grants turns each of its commands into a GrantedCommand keyed
// "plugin:{plugin}|{command}".
struct PluginCommands {
    std::string_view plugin;
    std::vector<std::string_view> commands;
};

// The granted commands, by plugin. All are granted to the window "main" for its own content.
const std::vector<PluginCommands>& granted_by_plugin() {
    // Built on first call and kept for the program's life; its rows are views of string literals,
    // so they stay valid wherever the keys are built from them.
    static const std::vector<PluginCommands> table = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "framework_version", "version"}},
        {"autostart", {"disable", "enable", "is_enabled"}},
        {"dialog", {"message", "open"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"log", {"log"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
          "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
          "register_action_types", "register_listener", "remove_active", "remove_listener",
          "request_permission", "show"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"os", {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"process", {"restart"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"websocket", {"connect", "send"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window-state", {"filename", "restore_state", "save_window_state"}},
        {"window",
         {"activity_name",
          "available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "scene_identifier",
          "set_size",
          "set_theme",
          "start_dragging",
          "theme",
          "title"}},
    };
    return table;
}

// The commands that carry a scope, and which.
std::optional<std::uint64_t> scope_of(std::string_view key) {
    // Only these six keys get a scope, and the numbers are the ids scope_allow() understands: 1
    // for the opener, 2 to 6 for the HTTP plugin's commands, which all share one allow list.
    if (key == "plugin:opener|open_url") return 1;
    if (key == "plugin:http|fetch") return 2;
    if (key == "plugin:http|fetch_cancel") return 3;
    if (key == "plugin:http|fetch_send") return 4;
    if (key == "plugin:http|fetch_read_body") return 5;
    if (key == "plugin:http|fetch_cancel_body") return 6;
    return std::nullopt;
}

// Makes one GrantedCommand per command, each with a single unscoped grant for "main" unless
// scope_of gives an id. For example "plugin:http|fetch" gets one grant with scope 2, while
// "plugin:opener|open_url" gets two grants, unscoped and then scope 1, which admit() merges.
std::vector<GrantedCommand> build_grants() {
    std::vector<GrantedCommand> out;
    for (const auto& [plugin, commands] : granted_by_plugin()) {
        for (auto command : commands) {
            GrantedCommand granted{
                std::string(plugin_prefix) + std::string(plugin) + "|" + std::string(command), {}};
            CommandGrant grant{std::nullopt, {"main"}, {}, true};
            auto scope = scope_of(granted.key);
            if (scope && *scope == 1) {
                // The opener's open_url: one grant without a scope and one with scope 1.
                granted.grants.push_back(grant);
            }
            // Set only after the copy above was pushed, so the first open_url grant keeps its
            // empty scope.
            grant.scope_id = scope;
            granted.grants.push_back(grant);
            out.push_back(std::move(granted));
        }
    }
    // admit() finds keys with lower_bound, which needs this order; string order puts
    // "plugin:window-state|…" before "plugin:window|…" because '-' sorts below '|'.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return out;
}

// Glob over a window label: "*" any run of characters, "?" one character.
bool label_matches(std::string_view pattern, std::string_view label) {
    // An exhausted pattern matches only an exhausted label, so "main" matches neither "mai" nor
    // "mains".
    if (pattern.empty()) return label.empty();
    if (pattern[0] == '*') {
        // A star tries every split, from taking nothing to taking the rest; for "m*n" against
        // "main" the tail "n" is tried on "ain" and "in" and then matches "n".
        for (std::size_t i = 0; i <= label.size(); ++i)
            if (label_matches(pattern.substr(1), label.substr(i))) return true;
        return false;
    }
    // Any other pattern character needs a label character: '?' takes any one, anything else must
    // be equal.
    if (label.empty()) return false;
    if (pattern[0] != '?' && pattern[0] != label[0]) return false;
    return label_matches(pattern.substr(1), label.substr(1));
}

Json url_entry(std::string pattern) { return Json{{"url", std::move(pattern)}}; }

bool is_loopback_pattern(std::string_view pattern) {
    for (std::string_view origin : {"http://127.0.0.1", "https://127.0.0.1", "http://[::1]", "https://[::1]",
                                    "http://localhost", "https://localhost"}) {
        if (!pattern.starts_with(origin)) continue;
        std::string_view rest = pattern.substr(origin.size());
        if (rest.empty() || rest[0] == ':' || rest[0] == '/') return true;
    }
    return false;
}

// What the test hooks add to the platform scopes: loopback patterns only, whatever is asked.
std::vector<Json> test_http_entries() {
    std::vector<Json> out;
    // Patterns that aren't loopback are dropped without an error, so only the loopback ones reach
    // the HTTP scope.
    for (std::string& pattern : test_hooks()->extra_http_scope()) {
        if (is_loopback_pattern(pattern)) out.push_back(url_entry(std::move(pattern)));
    }
    return out;
}

// Entries without a string "url" member, or whose pattern does not parse, are skipped rather than
// failing, so such an entry neither allows nor blocks anything.
bool any_matches(const std::vector<Json>& entries, const url::Url& parsed) {
    for (const Json& entry : entries) {
        const Json* pattern = json_find(entry, "url");
        if (!pattern || !pattern->is_string()) continue;
        auto p = url::UrlPattern::parse(pattern->get<std::string>());
        if (p && p->matches(parsed)) return true;
    }
    return false;
}

}  // namespace

// The span views one static vector, built on first use and sorted by key.
std::span<const GrantedCommand> granted_commands() {
    static const std::vector<GrantedCommand> grants = build_grants();
    return grants;
}

// Id 1 allows any https URL. Ids 2 to 6 allow the platform domain's subdomains, with and without a
// path, plus test-hook loopback patterns. Any other id, 0 included, gives an empty list.
std::vector<Json> scope_allow(std::uint64_t scope_id) {
    if (scope_id == 1) return {url_entry("https://*")};
    if (scope_id >= 2 && scope_id <= 6) {
        const std::string domain(values::platform_domain);
        std::vector<Json> out = {url_entry("https://*." + domain + "/*"), url_entry("https://*." + domain)};
        for (auto& e : test_http_entries()) out.push_back(std::move(e));
        return out;
    }
    return {};
}

// Only the opener plugin has a global allow list; admit() appends it to whatever the command's
// grants gave.
std::vector<Json> global_allow(std::string_view plugin) {
    if (plugin == "opener")
        return {url_entry("mailto:*"), url_entry("tel:*"), url_entry("http://*"), url_entry("https://*")};
    return {};
}

std::optional<fw::Scopes> admit(std::string_view command_key, std::string_view window_label) {
    // The program's own commands are not in the set; the dispatcher takes them as they are.
    if (!command_key.starts_with(plugin_prefix)) return fw::Scopes{};
    auto grants = granted_commands();
    // Binary search over the sorted grants; a key not in the table, such as an unlisted command of
    // a listed plugin, is refused with nullopt.
    auto it = std::lower_bound(grants.begin(), grants.end(), command_key,
                               [](const GrantedCommand& g, std::string_view k) { return g.key < k; });
    if (it == grants.end() || it->key != command_key) return std::nullopt;
    fw::Scopes scopes;
    bool admitted = false;
    for (const CommandGrant& grant : it->grants) {
        if (!grant.local) continue;
        bool window_ok = std::any_of(grant.windows.begin(), grant.windows.end(),
                                     [&](std::string_view p) { return label_matches(p, window_label); });
        if (!window_ok) continue;
        admitted = true;
        if (grant.scope_id) {
            for (auto& e : scope_allow(*grant.scope_id)) scopes.allow.push_back(std::move(e));
        }
    }
    // No matching grant means refusal even though the key exists; every grant names only "main",
    // so any other label ends here.
    if (!admitted) return std::nullopt;
    // The plugin name is the text between the prefix and '|': "plugin:opener|open_url" gives
    // "opener", whose global list then adds the mailto, tel, http and https patterns.
    std::string_view rest = command_key.substr(plugin_prefix.size());
    for (auto& e : global_allow(rest.substr(0, rest.find('|')))) scopes.allow.push_back(std::move(e));
    return scopes;
}

bool url_allowed(std::string_view text, const fw::Scopes& scopes) {
    auto parsed = url::parse(text);
    // Text that doesn't parse as a URL is refused outright; otherwise one deny match overrides any
    // allow match.
    if (!parsed) return false;
    return any_matches(scopes.allow, *parsed) && !any_matches(scopes.deny, *parsed);
}

std::expected<void, std::string> check_http_url(std::string_view url, const fw::Scopes& scopes) {
    // Both checks share url_allowed and differ only in the error text they return.
    if (url_allowed(url, scopes)) return {};
    return std::unexpected("url not allowed on the configured scope: " + std::string(url));
}

std::expected<void, std::string> check_open_url(std::string_view url, const fw::Scopes& scopes) {
    if (url_allowed(url, scopes)) return {};
    return std::unexpected("Not allowed to open url " + std::string(url));
}

}  // namespace vistrel::context
