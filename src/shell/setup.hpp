#pragma once
// The setup step: what the running application gets once, on the GTK thread, after the window
// "main" exists and before the event loop starts serving it.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/app_handle.hpp"
#include "framework/core/plugin.hpp"
#include "framework/core/window.hpp"
#include "shell/tray.hpp"
#include "shell/window_fit.hpp"

namespace vistrel::shell {

inline constexpr std::string_view tick_event = "vistrel://tick";
inline constexpr std::chrono::seconds default_tick_interval{15};

// Each step of the setup, in its order. The defaults use the real platform pieces; tests give
// their own.
struct SetupSteps {
    std::function<std::expected<void, std::string>()> register_updater;
    std::function<std::expected<void, std::string>()> register_autostart;
    std::function<std::expected<void, std::string>()> create_tray;
    std::chrono::milliseconds tick_interval = default_tick_interval;
    std::function<void()> init_deep_links;
    std::function<void()> open_mcp_socket;
    std::function<void()> restore_and_fit_main_window;
    std::function<void()> hide_main_window;
};

// What the program's assembly gives the setup step: the updater plugin and the toolkit's pieces
// (the GTK ones live in shell/gtk), so this step itself needs no toolkit. The tray needs none:
// it speaks to the desktop over D-Bus.
struct DesktopParts {
    std::function<std::unique_ptr<fw::Plugin>()> make_updater;
    std::function<std::unique_ptr<FitTarget>(fw::Window& window)> fit_target;
};

std::expected<void, std::string> setup_app(fw::AppHandle& app, const std::vector<std::string>& args,
                                           const DesktopParts& parts);

// The steps as the program runs them.
SetupSteps default_setup_steps(fw::AppHandle& app, const DesktopParts& parts);
// Runs `steps` in order; only the first three can fail the start.
std::expected<void, std::string> run_setup(fw::AppHandle& app, const std::vector<std::string>& args,
                                           const SetupSteps& steps);

// Whether "--background" is among the arguments (exact text, any position).
bool wants_background(const std::vector<std::string>& args);

// A detached thread that emits "vistrel://tick" after every `interval`, forever.
void start_tick_thread(fw::AppHandle& app, std::chrono::milliseconds interval);

}  // namespace vistrel::shell
