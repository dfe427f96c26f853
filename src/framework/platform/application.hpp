#pragma once
// Runs the application: GTK, the window "main" with its webview, the asset origin, the command
// bridge and the event loop. Only this folder includes GTK, GDK or WebKit headers.
#include <expected>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "framework/core/builder.hpp"

namespace vistrel::fw {

struct LaunchOptions {
    // The whole command line, program name first (used again for a restart).
    std::vector<std::string> argv;
    // Test builds only: let WebKitWebDriver drive the window (the argument "--automation").
    bool automation = false;
};

// Builds the application from `builder` and `context`, runs the event loop on the calling
// thread (which becomes the GTK main thread) and returns the loop's exit code. An error means
// the application could not be built; a failing setup hook ends the process with status 101.
std::expected<int, std::string> run_application(AppBuilder builder, context::AppContext context,
                                                const LaunchOptions& options);

}  // namespace vistrel::fw
