/*
 * Runs the application's one-time start steps in a fixed order and builds the real steps from the
 * program's parts. run_setup calls each step that is set: the updater, autostart and tray steps
 * stop the start at their first error, while the later steps return nothing to fail with. The tick
 * thread always starts between those two groups. Every default step captures the AppHandle by
 * reference, so the steps must run while that handle lives, and the detached tick thread goes on
 * using it afterward.
 */
#include "shell/setup.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/try.hpp"
#include "context/values.hpp"
#include "deeplink/deep_link_plugin.hpp"
#include "framework/core/window.hpp"
#include "mcp/ipc.hpp"
#include "shell/autostart.hpp"
#include "shell/tray.hpp"
#include "shell/window_fit.hpp"
#include "shell/window_state.hpp"

namespace vistrel::shell {
namespace {

// Fails, naming the plugin, when the app refuses it as already registered; the name is read before
// the plugin is moved away.
std::expected<void, std::string> add_plugin(fw::AppHandle& app, std::unique_ptr<fw::Plugin> plugin) {
    std::string name(plugin->name());
    if (!app.add_plugin(std::move(plugin)))
        return std::unexpected("the plugin " + name + " is already registered");
    return {};
}

}  // namespace

bool wants_background(const std::vector<std::string>& args) {
    return std::ranges::find(args, std::string("--background")) != args.end();
}

void start_tick_thread(fw::AppHandle& app, std::chrono::milliseconds interval) {
    // A failed thread start is fatal: the message goes to stderr and the process exits with status
    // 101.
    try {
        std::thread([&app, interval] {
            for (;;) {
                std::this_thread::sleep_for(interval);
                // The thread never stops and holds app by reference, so app must outlive the
                // process's remaining run.
                app.emit(tick_event, Json(nullptr));
            }
        }).detach();
    } catch (const std::exception&) {
        std::fprintf(stderr, "failed to spawn thread\n");
        std::exit(101);
    }
}

std::expected<void, std::string> run_setup(fw::AppHandle& app, const std::vector<std::string>& args,
                                           const SetupSteps& steps) {
    if (steps.register_updater) TRY(steps.register_updater());
    if (steps.register_autostart) TRY(steps.register_autostart());
    if (steps.create_tray) TRY(steps.create_tray());
    start_tick_thread(app, steps.tick_interval);
    if (steps.init_deep_links) steps.init_deep_links();
    if (steps.open_mcp_socket) steps.open_mcp_socket();
    if (steps.restore_and_fit_main_window) steps.restore_and_fit_main_window();
    // Hiding runs only after the window has been restored and fitted, so a background start still
    // applies the saved geometry before it hides the window.
    if (wants_background(args) && steps.hide_main_window) steps.hide_main_window();
    return {};
}

SetupSteps default_setup_steps(fw::AppHandle& app, const DesktopParts& parts) {
    SetupSteps steps;
    // make is copied into the lambda, so the step does not depend on parts outliving this call;
    // fit_target below is copied for the same reason.
    steps.register_updater = [&app, make = parts.make_updater] { return add_plugin(app, make()); };
    steps.register_autostart = [&app] { return add_plugin(app, make_autostart_plugin()); };
    steps.create_tray = [&app] { return create_tray(app); };
    steps.init_deep_links = [&app] {
        if (auto* plugin = deeplink::DeepLinkPlugin::instance()) deeplink::init_deep_links(app, *plugin);
    };
    steps.open_mcp_socket = [&app] { mcp::open_mcp_socket(app); };
    steps.restore_and_fit_main_window = [&app, fit_target = parts.fit_target] {
        fw::Window* window = app.window("main");
        // When no window is named "main", this step does nothing.
        if (!window) return;
        if (auto* state = WindowStatePlugin::instance()) {
            state->restore(*window);
            state->track(*window);
        }
        fit_window(*fit_target(*window));
    };
    steps.hide_main_window = [&app] {
        if (fw::Window* window = app.window("main")) window->hide();
    };
    return steps;
}

std::expected<void, std::string> setup_app(fw::AppHandle& app, const std::vector<std::string>& args,
                                           const DesktopParts& parts) {
    return run_setup(app, args, default_setup_steps(app, parts));
}

}  // namespace vistrel::shell
