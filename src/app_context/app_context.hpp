#pragma once
// The application context: everything the program carries inside itself (identity, the main
// window, the content security policy, plugin configuration, package information, the default
// icon, the embedded web assets and the window's permission set). Built once at start, then
// read-only.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "framework/core/plugin.hpp"

namespace vistrel::context {

struct WindowConfig {
    std::string label;  // "main"
    std::string url;    // "index.html", a path of the asset origin
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    bool center = true, resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true, visible = true, focus = true, fullscreen = false, maximized = false;
    bool always_on_top = false, skip_taskbar = false, drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false, incognito = false;
    bool background_throttling_disabled = true;
    bool shadow = true, focusable = true, transparent = false;
    bool always_on_bottom = false, visible_on_all_workspaces = false, content_protected = false;
    bool javascript_disabled = false, browser_extensions_enabled = false;
    bool allow_link_preview = true, general_autofill_enabled = true, use_https_scheme = false;
};

struct PackageInfo {
    std::string name, version, authors, description, package_name;
    int major = 0, minor = 0, patch = 0;
};

struct AppContext {
    std::string product_name;           // "Merovant Vistrel"
    std::string program_name;           // "merovant-vistrel"
    std::string version;                // "0.1.69"
    std::string identifier;             // values::identifier
    std::vector<WindowConfig> windows;  // exactly one: "main"
    // directive -> source text; iteration order is not fixed
    std::vector<std::pair<std::string, std::string>> csp;
    Json plugins;  // {"deep-link": {...}, "updater": {...}}
    PackageInfo package;
    std::span<const std::uint8_t> default_icon_rgba;  // 32 x 32 RGBA
    int default_icon_width = 32, default_icon_height = 32;
    // Build settings: the web interface's development server (checked to be a URL when the
    // context is built) and its build output, relative to the program's source folder.
    std::string dev_url;        // "http://localhost:1420/"
    std::string frontend_dist;  // "../dist"
    // Packaging: the icon files, and values only other platforms' packages use.
    std::vector<std::string> bundle_icons;
    Json bundle_other_platforms;
};

// Builds the context (runs once, on the thread the application builder makes for it).
AppContext build_app_context();

// The default window icon's pixels, as the context carries them (32 x 32 RGBA); the tray shows
// the same picture.
inline constexpr int default_icon_size = 32;
std::span<const std::uint8_t> default_icon_rgba();

// Serving the asset origin: the request's URI in, status, headers and body out.
struct AssetResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};
AssetResponse serve_asset(std::string_view uri);

// The window's permission set: whether `command_key` ("plugin:http|fetch") may be called from
// the window labelled `window_label` with content of our own origin; the scopes that then apply.
// nullopt: refused ("Command {name} not allowed by ACL").
std::optional<fw::Scopes> admit(std::string_view command_key, std::string_view window_label);

}  // namespace vistrel::context
