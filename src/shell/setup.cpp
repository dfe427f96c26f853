#include "shell/setup.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/log.hpp"
#include "context/values.hpp"
#include "deeplink/deep_link_plugin.hpp"
#include "framework/core/plugin_registry.hpp"
#include "framework/core/window.hpp"
#include "framework/platform/shell_gtk.hpp"
#include "shell/autostart.hpp"
#include "shell/tray.hpp"
#include "shell/window_fit.hpp"
#include "shell/window_state.hpp"
#if defined(VISTREL_HAVE_MCP_HOST) && __has_include("mcp/ipc.hpp")
#include "mcp/ipc.hpp"
#define VISTREL_OPEN_MCP_SOCKET 1
#endif

namespace vistrel::shell {
namespace {

constexpr std::string_view kLogTarget = "merovant_vistrel_lib::shell";

std::expected<void, std::string> add_plugin(fw::AppHandle& app, std::unique_ptr<fw::Plugin> plugin,
                                            std::string_view name) {
    if (!plugin) {
        // A build without this plugin runs without it rather than not at all.
        log_warn(kLogTarget, std::string(name) + ": not part of this build");
        return {};
    }
    if (!app.add_plugin(std::move(plugin)))
        return std::unexpected("the plugin " + std::string(name) + " is already registered");
    return {};
}

}  // namespace

bool wants_background(const std::vector<std::string>& args) {
    return std::ranges::find(args, std::string("--background")) != args.end();
}

void start_tick_thread(fw::AppHandle& app, std::chrono::milliseconds interval) {
    try {
        std::thread([&app, interval] {
            for (;;) {
                std::this_thread::sleep_for(interval);
                app.emit(kTickEvent, Json(nullptr));
            }
        }).detach();
    } catch (const std::exception&) {
        std::fprintf(stderr, "failed to spawn thread\n");
        std::exit(101);
    }
}

std::expected<void, std::string> run_setup(fw::AppHandle& app, const std::vector<std::string>& args,
                                           const SetupSteps& steps) {
    if (steps.register_updater)
        if (auto r = steps.register_updater(); !r) return r;
    if (steps.register_autostart)
        if (auto r = steps.register_autostart(); !r) return r;
    if (steps.create_tray)
        if (auto r = steps.create_tray(); !r) return r;
    start_tick_thread(app, steps.tick_interval);
    if (steps.init_deep_links) steps.init_deep_links();
    if (steps.open_mcp_socket) steps.open_mcp_socket();
    if (steps.restore_and_fit_main_window) steps.restore_and_fit_main_window();
    if (wants_background(args) && steps.hide_main_window) steps.hide_main_window();
    return {};
}

SetupSteps default_setup_steps(fw::AppHandle& app) {
    SetupSteps steps;
    steps.register_updater = [&app] {
        return add_plugin(app, fw::make_registered_plugin("updater"), "updater");
    };
    steps.register_autostart = [&app] { return add_plugin(app, make_autostart_plugin(), "autostart"); };
    steps.create_tray = [&app]() -> std::expected<void, std::string> {
        auto tray =
            platform::create_indicator_tray(std::string(values::program_name), app.window("main"),
                                            [&app](const std::string& id) { on_tray_menu_event(app, id); });
        if (!tray) return std::unexpected(tray.error());
        if (auto r = (*tray)->set_menu(build_tray_menu({}, 0)); !r) return r;
        (*tray)->set_tooltip(tray_tooltip(0));
        set_main_tray(*tray);
        set_badge(make_launcher_badge(std::string(values::program_name) + ".desktop"));
        return {};
    };
    steps.init_deep_links = [&app] {
        if (auto* plugin = deeplink::DeepLinkPlugin::instance()) deeplink::init_deep_links(app, *plugin);
    };
#ifdef VISTREL_OPEN_MCP_SOCKET
    steps.open_mcp_socket = [&app] { mcp::open_mcp_socket(app); };
#endif
    steps.restore_and_fit_main_window = [&app] {
        fw::Window* window = app.window("main");
        if (!window) return;
        if (auto* state = WindowStatePlugin::instance()) {
            state->restore(*window);
            state->track(*window);
        }
        fit_window(*platform::fit_target(*window));
    };
    steps.hide_main_window = [&app] {
        if (fw::Window* window = app.window("main")) window->hide();
    };
    return steps;
}

std::expected<void, std::string> setup_app(fw::AppHandle& app, const std::vector<std::string>& args) {
    return run_setup(app, args, default_setup_steps(app));
}

}  // namespace vistrel::shell
