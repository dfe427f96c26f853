/*
 * Starts the desktop application. It installs log sinks, readies the command dispatcher, registers
 * plugins with the builder in a fixed order plus every other registered plugin, and then builds
 * the application context on a thread with a large stack. It passes builder and context to the
 * framework's run loop and ends the process with its status. Window close requests for "main" hide
 * the window instead of closing it, and command invocations go through dispatch, which in test
 * builds tries the test commands first.
 */
#include "lib/app.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "common/log.hpp"
#include "common/xdg.hpp"
#include "context/app_context.hpp"
#include "context/values.hpp"
#include "framework/core/log_plugin.hpp"
#include "framework/core/plugin_registry.hpp"
#include "framework/platform/application.hpp"
#include "lib/dispatcher.hpp"
#include "shell/setup.hpp"
#if __has_include("plim/connections.hpp")
#include "plim/connections.hpp"
#define VISTREL_HAVE_CONNECTIONS 1
#endif
#if __has_include("acp/sessions.hpp")
#include "acp/sessions.hpp"
#define VISTREL_HAVE_AGENTS 1
#endif

namespace vistrel {
namespace {

// 8 * 1024 * 1024 = 8,388,608 bytes.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Exit code 101 marks a fatal start-up failure; std::exit still runs atexit handlers and static
// destructors, unlike the _exit at the end of run.
[[noreturn]] void die(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::exit(101);
}

// The context is built on a thread with an 8 MiB stack and handed back when it ends.
context::AppContext build_context_on_own_thread() {
    // Shared by this thread and the worker: context stays empty on failure, and error then says
    // why.
    struct Job {
        std::optional<context::AppContext> context;
        std::string error;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t thread;
    // The && short-circuits, so no thread is created if the stack size cannot be set; either
    // failure leaves ok false.
    bool ok = pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
              pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                      auto* j = static_cast<Job*>(p);
                      try {
                          j->context = context::build_app_context();
                      } catch (const std::exception& e) {
                          j->error = e.what();
                      } catch (...) {
                          j->error = "unknown error";
                      }
                      return nullptr;
                  },
                  &job) == 0;
    // Destroying the attributes does not affect a thread already created with them.
    pthread_attr_destroy(&attr);
    if (!ok) die("unable to create thread with 8MiB stack");
    // The join must come before job is read, because the worker writes into job on this stack.
    pthread_join(thread, nullptr);
    if (!job.context) die("failed to build the application context: " + job.error);
    return std::move(*job.context);
}

#ifdef VISTREL_TEST_HOOKS
// Test builds only: lets an end-to-end test make the native side send an event and act on the
// window as its title bar would.
bool dispatch_test_command(fw::Invocation& inv) {
    const std::string& name = inv.command;
    fw::AppHandle& app = *inv.app;
    // Returns true once it has answered the call, and false to let the normal dispatcher take the
    // command.
    if (name == "test_emit") {
        const Json* args = inv.json_args();
        const Json* event = args ? json_find(*args, "event") : nullptr;
        const Json* payload = args ? json_find(*args, "payload") : nullptr;
        if (!event || !event->is_string()) {
            inv.responder->reject("command test_emit missing required key event");
            return true;
        }
        // An absent payload is emitted as JSON null.
        app.emit(event->get_ref<const std::string&>(), payload ? *payload : Json(nullptr));
        inv.responder->resolve_null();
        return true;
    }
    if (name == "test_close_main_window" || name == "test_main_window_visible") {
        fw::Window* window = app.window("main");
        if (!window) {
            inv.responder->reject("no window main");
        } else if (name == "test_close_main_window") {
            window->close();
            inv.responder->resolve_null();
        } else {
            inv.responder->resolve(window->is_visible());
        }
        return true;
    }
    if (name == "test_show_main_window") {
        app.show_main_window();
        inv.responder->resolve_null();
        return true;
    }
    return false;
}
#endif

// Test commands are tried first, so in test builds they shadow any regular command of the same
// name.
bool dispatch(fw::Invocation& inv) {
#ifdef VISTREL_TEST_HOOKS
    if (dispatch_test_command(inv)) return true;
#endif
    return cmd::dispatch_command(inv);
}

}  // namespace

// Built once on first call. The empty entry is not a plugin but the slot where assemble adds the
// connections state, when that is built in.
const std::vector<std::string_view>& plugin_order() {
    static const std::vector<std::string_view> order = {
        "single-instance", "deep-link",    "",        "log", "opener", "http", "websocket",
        "notification",    "window-state", "process", "os",  "dialog"};
    return order;
}

// Only "main" is kept alive by hiding it; every other window, and every other event, passes
// through untouched.
void hide_on_close(fw::Window& window, fw::WindowEvent& event) {
    if (event.kind != fw::WindowEvent::Kind::CloseRequested || window.label() != "main") return;
    event.prevent_close = true;
    window.hide();
}

// Every run event except Exit is ignored.
void on_run_event(fw::AppHandle&, fw::RunEvent event) {
    if (event != fw::RunEvent::Exit) return;
#ifdef VISTREL_HAVE_AGENTS
    acp::stop_all_agents();
#endif
}

// Two passes: first the names in plugin_order, in that order, then every other registered plugin,
// so each plugin is added once.
void assemble(fw::AppBuilder& builder, const std::vector<std::string>& argv) {
    for (std::string_view name : plugin_order()) {
        if (name.empty()) {
#ifdef VISTREL_HAVE_CONNECTIONS
            builder.manage(std::make_shared<plim::Connections>());
#endif
            continue;
        }
        if (name == "log") {
            builder.plugin(std::make_unique<fw::LogPlugin>());
            continue;
        }
        // Plugins not built into this program are simply absent.
        builder.plugin(fw::make_registered_plugin(name));
    }
    // The other plugins the page uses (app, window, menu, ...), in name order. The setup step
    // adds the updater and autostart itself, on the running application.
    for (const std::string& name : fw::registered_plugin_names()) {
        // Both calls return the same static vector, so find's iterator can be compared with end()
        // from the second call.
        bool listed = std::ranges::find(plugin_order(), std::string_view(name)) != plugin_order().end();
        if (listed || name == "updater" || name == "autostart") continue;
        builder.plugin(fw::make_registered_plugin(name));
    }
    // argv is copied into the lambda so it stays valid after the caller's vector is gone.
    builder.setup([argv](fw::AppHandle& app) { return shell::setup_app(app, argv); });
    builder.on_window_event(hide_on_close);
    builder.invoke_handler(dispatch);
    builder.on_run_event(on_run_event);
}

void run(const std::vector<std::string>& argv) {
    std::optional<std::filesystem::path> log_folder;
    // With no app data directory, log_folder stays empty and the sinks get nullopt.
    if (auto data = xdg::app_data_dir()) log_folder = *data / "logs";
    fw::install_log_sinks(log_folder, values::product_name);

    cmd::init_dispatcher();
    fw::AppBuilder builder;
    assemble(builder, argv);

    fw::LaunchOptions options;
    options.argv = argv;
#ifdef VISTREL_TEST_HOOKS
    // Only an argument exactly equal to "--automation" turns this on.
    options.automation = std::ranges::find(argv, std::string("--automation")) != argv.end();
#endif
    // The builder is fully assembled before the context is built; both are then moved into the
    // run.
    context::AppContext context = build_context_on_own_thread();
    auto status = fw::run_application(std::move(builder), std::move(context), options);
    if (!status) die("error while building Merovant Vistrel: " + status.error());
    // Detached tasks and helper threads may still run: end without running static destructors
    // under their feet. Every log line is already flushed.
    std::fflush(nullptr);
    // fflush(nullptr) flushes every C stdio stream first, because _exit does not.
    _exit(*status);
}

}  // namespace vistrel
