#pragma once
// The setup step: run once on the GTK main thread when the event loop starts, after the window
// "main" exists.
#include <expected>
#include <string>
#include <vector>

#include "framework/core/app_handle.hpp"

namespace vistrel::shell {

// `args` is the whole command line, program name first. An error stops the program.
std::expected<void, std::string> setup_app(fw::AppHandle& app, const std::vector<std::string>& args);

}  // namespace vistrel::shell
