#pragma once
// Runs an application on GTK 3 and WebKitGTK 4.1: its windows with their webviews, the asset
// scheme of its origin, the command bridge and the event loop. The program describes what to
// run as values and callbacks, so nothing here knows which program it runs. Only this folder
// includes GTK, GDK or WebKit headers.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/bridge_protocol.hpp"
#include "framework/core/builder.hpp"
#include "framework/core/plugin.hpp"
#include "framework/core/window.hpp"

namespace vistrel::fw {

// A window created when the application starts, with one webview showing `url`.
struct WindowOptions {
    std::string label;  // "main"
    std::string url;    // a path under the origin: "index.html"
    std::string title;
    int width = 800, height = 600;
    int min_width = 0, min_height = 0;  // mutate: skip (no window is narrower than a pixel)
    bool center = true, resizable = true, decorations = true, visible = true, focus = true;
    bool fullscreen = false, maximized = false, always_on_top = false, skip_taskbar = false;
    // The theme the window starts with, and what the window and its webview show where the page
    // has not painted (before its first paint, at the edges while resizing): one CSS colour for
    // each theme, following the window's theme. Empty: the toolkit's own background.
    Theme theme = Theme::System;
    std::string background_light, background_dark;
};

// Straight RGBA pixels, 8 bits each, rows without padding. Must outlive the application.
struct Icon {
    std::span<const std::uint8_t> rgba;
    int width = 0, height = 0;  // mutate: skip (every icon names its size)
};

// What the origin's scheme answers to one request.
struct AssetResponse {
    int status = 200;
    Headers headers;
    std::vector<std::uint8_t> body;
};

struct AppOptions {
    // Where the pages come from, "<scheme>://<host>" ("vistrel://localhost"). Requests of its
    // scheme go to `serve_asset`; views never leave it; commands are answered only for it.
    std::string origin;
    std::vector<WindowOptions> windows;
    // The windows' icon: by name from the desktop's icon theme when the theme has it (every size
    // of it), else these pixels, if any.
    std::string icon_name;
    std::optional<Icon> icon;
    // Where the webviews keep their data and cache; nullopt: WebKit's own choice.
    std::optional<std::filesystem::path> data_dir, cache_dir;
    // Serves a request of the origin's scheme (GTK thread).
    std::function<AssetResponse(std::string_view uri)> serve_asset;
    // The permission set of a window for "plugin:{name}|{command}" (GTK thread). nullopt
    // refuses the command ("Command {name} not allowed by ACL"); unset refuses every one.
    std::function<std::optional<Scopes>(std::string_view command, std::string_view window_label)> admit;
    // The whole command line, program name first: what a restart runs again.
    std::vector<std::string> argv;
    // Lets WebKitWebDriver drive the windows; the end of the driver's session ends the
    // application. The name and version are what the driver is told.
    bool automation = false;
    // Also the windows' class for the desktop (both parts of WM_CLASS), which its desktop entry
    // names to match them.
    std::string program_name;
    int version_major = 0, version_minor = 0, version_patch = 0;
    // The web inspector in every view.
    bool developer_extras = false;
    // Scripts run at document start in every view's top frame, after the bridge's.
    std::vector<std::string> document_start_scripts;
    // Events that wait for the page's listener when none listens yet (EventHub::hold_until_listened).
    std::vector<std::string> held_events;
    // The most a view may leave waiting in callbacks too large to pass to it, which it has not
    // fetched yet. A callback that would go past it is refused (the page is told so, and logs
    // it), unless it is the only one waiting. The default's size is no page's concern: the bound
    // itself is what matters.
    std::size_t max_parcel_bytes = std::size_t{256} << 20;  // mutate: skip (said above)
};

// Builds the application from `builder` and `options`, runs the event loop on the calling
// thread (which becomes the GTK main thread) and returns the loop's exit code. An error means
// the application could not be built; a failing setup hook ends the process with status 101.
std::expected<int, std::string> run_application(AppBuilder builder, AppOptions options);

}  // namespace vistrel::fw
