#pragma once
// The desktop application: its plugins in their fixed order, its managed state, the hooks it
// installs, the application context built on a thread of its own, and the event loop.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/builder.hpp"
#include "framework/core/window.hpp"
#include "shell/single_instance.hpp"

namespace vistrel {

// Builds and runs the desktop application; ends the process with the loop's exit status.
// `argv` is the whole command line, program name first; `extra_commands` answer before the
// program's own dispatcher (a test build's commands).
[[noreturn]] void run(const std::vector<std::string>& argv, fw::InvokeHandler extra_commands = {});

// The window-event handler: a close request of "main" hides it instead.
void hide_on_close(fw::Window& window, fw::WindowEvent& event);

// The run-event hook: at the exit event, stops every running local agent.
void on_run_event(fw::AppHandle& app, fw::RunEvent event);

// Fills `builder` as `run` does (without the context and the loop). With `decided` (the
// single-instance decision `run` makes before the toolkit starts, the keyring read started after
// it), the single-instance plugin takes that over; without it, the plugin decides at its setup
// and starts the keyring read there.
void assemble(fw::AppBuilder& builder, const std::vector<std::string>& argv,
              fw::InvokeHandler extra_commands = {},
              std::optional<shell::SingleInstance::Outcome> decided = std::nullopt);

}  // namespace vistrel
