#pragma once
// The setup step: what the running application gets once, on the GTK thread, after the window
// "main" exists and before the event loop starts serving it.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/app_handle.hpp"

namespace vistrel::shell {

inline constexpr std::string_view kTickEvent = "vistrel://tick";
inline constexpr std::chrono::seconds kTickInterval{15};

// Each step of the setup, in its order. The defaults use the real platform pieces; tests give
// their own.
struct SetupSteps {
    std::function<std::expected<void, std::string>()> register_updater;
    std::function<std::expected<void, std::string>()> register_autostart;
    std::function<std::expected<void, std::string>()> create_tray;
    std::chrono::milliseconds tick_interval = kTickInterval;
    std::function<void()> init_deep_links;
    std::function<void()> open_mcp_socket;
    std::function<void()> restore_and_fit_main_window;
    std::function<void()> hide_main_window;
};

std::expected<void, std::string> setup_app(fw::AppHandle& app, const std::vector<std::string>& args);

// The steps as the program runs them.
SetupSteps default_setup_steps(fw::AppHandle& app);
// Runs `steps` in order; only the first three can fail the start.
std::expected<void, std::string> run_setup(fw::AppHandle& app, const std::vector<std::string>& args,
                                           const SetupSteps& steps);

// Whether "--background" is among the arguments (exact text, any position).
bool wants_background(const std::vector<std::string>& args);

// A detached thread that emits "vistrel://tick" after every `interval`, forever.
void start_tick_thread(fw::AppHandle& app, std::chrono::milliseconds interval);

}  // namespace vistrel::shell
