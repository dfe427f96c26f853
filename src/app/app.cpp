#include "app/app.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "acp/sessions.hpp"
#include "app/dispatcher.hpp"
#include "app/shared_types.hpp"
#include "app_context/app_context.hpp"
#include "common/json.hpp"
#include "common/test_hooks.hpp"
#include "common/xdg.hpp"
#include "context/values.hpp"
#include "deeplink/deep_link_plugin.hpp"
#include "framework/core/log_plugin.hpp"
#include "framework/platform/application.hpp"
#include "notifier/notifier.hpp"
#include "plim/connections.hpp"
#include "plugins/plugins.hpp"
#include "secure_store/secure_store.hpp"
#include "shell/gtk/adapters.hpp"
#include "shell/setup.hpp"
#include "shell/single_instance.hpp"
#include "shell/tray.hpp"
#include "shell/window_state.hpp"
#include "shell/window_theme.hpp"

namespace vistrel {
namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

[[noreturn]] void die(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::exit(101);
}

// The context is built on a thread with an 8 MiB stack and handed back when it ends.
context::AppContext build_context_on_own_thread() {
    struct Job {
        std::optional<context::AppContext> context;
        std::string error;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t thread;
    bool ok = pthread_attr_setstacksize(&attr, context_stack_bytes) == 0 &&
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
    pthread_attr_destroy(&attr);
    if (!ok) die("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.context) die("failed to build the application context: " + job.error);
    return std::move(*job.context);
}

// A test build's note of an asset served: the wall clock in ms and the address, one line.
void note_served_asset(const std::string& file, std::string_view uri) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    if (std::FILE* f = std::fopen(file.c_str(), "a")) {
        std::fprintf(f, "%lld %.*s\n", static_cast<long long>(ms), static_cast<int>(uri.size()), uri.data());
        std::fclose(f);
    }
}

// Starts the read of the session record through the bridge and leaves its answer, with the key,
// under `__VISTREL_EARLY_READ__` for the page to take.
std::string early_session_read_script() {
    std::string s(R"JS((function () {
  var bridge = window.__VISTREL__;
  if (!bridge || typeof bridge.invoke !== "function") return;
  var key = @KEY@;
  var answer = bridge.invoke("secure_get", { key: key });
  answer.catch(function () {});
  Object.defineProperty(window, "__VISTREL_EARLY_READ__", {
    value: { key: key, answer: answer }, writable: false, configurable: true, enumerable: false,
  });
})();)JS");
    static constexpr std::string_view marker = "@KEY@";
    s.replace(s.find(marker), marker.size(), Json(std::string(values::session_key)).dump());
    return s;
}

// What the framework runs: the context's window, icon and identity as values, and the context's
// assets and permission set as the callbacks it serves and checks with.
fw::AppOptions app_options(const context::AppContext& context, const std::vector<std::string>& argv) {
    fw::AppOptions options;
    options.origin = std::string(values::asset_origin);
    for (const context::WindowConfig& w : context.windows) {
        options.windows.push_back({.label = w.label,
                                   .url = w.url,
                                   .title = w.title,
                                   .width = w.width,
                                   .height = w.height,
                                   .min_width = w.min_width,
                                   .min_height = w.min_height,
                                   .center = w.center,
                                   .resizable = w.resizable,
                                   .decorations = w.decorations,
                                   .visible = w.visible,
                                   .focus = w.focus,
                                   .fullscreen = w.fullscreen,
                                   .maximized = w.maximized,
                                   .always_on_top = w.always_on_top,
                                   .skip_taskbar = w.skip_taskbar});
    }
    // The window starts in the theme the page chose last time, painted in the page's colours.
    for (fw::WindowOptions& w : options.windows) {
        w.background_light = std::string(values::page_background::light);
        w.background_dark = std::string(values::page_background::dark);
        if (w.label == "main") {
            if (auto folder = xdg::app_config_dir())
                w.theme = shell::load_theme_choice(*folder / shell::window_theme_file);
        }
    }
    options.icon_name = context.program_name;
    if (!context.default_icon_rgba.empty())
        options.icon =
            fw::Icon{context.default_icon_rgba, context.default_icon_width, context.default_icon_height};
    options.data_dir = xdg::app_data_dir();
    options.cache_dir = xdg::app_cache_dir();
    options.serve_asset = [](std::string_view uri) {
        if (auto log = test_hooks()->served_asset_log()) note_served_asset(*log, uri);
        context::AssetResponse asset = context::serve_asset(uri);
        return fw::AssetResponse{asset.status, std::move(asset.headers), std::move(asset.body)};
    };
    options.admit = [](std::string_view command, std::string_view label) {
        return context::admit(command, label);
    };
    options.argv = argv;
    // The page's first question, whether someone is signed in, is asked as the document starts,
    // before the page's own code has loaded: the GTK thread answers it at once then, where a
    // moment later it is drawing the engine's first frames and the question would wait for
    // them. The page's first read of the record takes this answer (web/src/native/index.ts).
    options.document_start_scripts.push_back(early_session_read_script());
    // What the person chose outside the page (a tray entry, a notification, a menu command) is
    // acted on when the page listens, also when it was chosen while the page loaded.
    options.held_events = {std::string(shell::navigate_event), std::string(notifier::clicked_event),
                           "menu://command"};
    options.program_name = context.program_name;
    options.version_major = context.package.major;
    options.version_minor = context.package.minor;
    options.version_patch = context.package.patch;
    // Only a test build's hooks let a driver in.
    if (test_hooks()->automation()) {
        options.automation = std::ranges::find(argv, std::string("--automation")) != argv.end();
        options.developer_extras = true;
    }
    // A test build's page learns where its fake platform listens before any of its own code runs.
    if (auto origin = test_hooks()->page_platform_origin()) {
        options.document_start_scripts.push_back(
            "Object.defineProperty(window, \"__VISTREL_TEST_PLATFORM__\", {value: " + Json(*origin).dump() +
            ", writable: false, configurable: false, enumerable: false});");
    }
    return options;
}

// The GTK pieces of the program's own, for the setup step.
// The keyring read of the session record, answered to the page's first question.
void start_session_read() {
    secure_store::prefetch_secret(secure_store::default_keyring(), std::string(values::session_key));
}

shell::DesktopParts desktop_parts() {
    shell::DesktopParts parts;
    parts.make_updater = plugins::make_updater_plugin;
    parts.fit_target = shell::gtk::fit_target;
    return parts;
}

}  // namespace

void hide_on_close(fw::Window& window, fw::WindowEvent& event) {
    if (event.kind != fw::WindowEvent::Kind::CloseRequested || window.label() != "main") return;
    event.prevent_close = true;
    window.hide();
}

void on_run_event(fw::AppHandle&, fw::RunEvent event) {
    if (event != fw::RunEvent::Exit) return;
    acp::stop_all_agents();
}

void assemble(fw::AppBuilder& builder, const std::vector<std::string>& argv, fw::InvokeHandler extra_commands,
              std::optional<shell::SingleInstance::Outcome> decided) {
    // The page's first question is whether someone is signed in: the keyring's answer is read
    // while the window and the page start. Only the instance that runs reads it: a later launch
    // hands its arguments over without touching the keyring (a locked one would prompt).
    if (decided)
        builder.plugin(shell::make_single_instance_plugin(std::move(*decided)));
    else
        builder.plugin(shell::make_single_instance_plugin(start_session_read));
    builder.plugin(deeplink::make_deep_link_plugin());
    builder.manage(std::make_shared<plim::Connections>());
    builder.plugin(std::make_unique<fw::LogPlugin>());
    builder.plugin(plugins::make_opener_plugin());
    builder.plugin(plugins::make_http_plugin());
    builder.plugin(plugins::make_websocket_plugin());
    builder.plugin(std::make_unique<notifier::NotificationPlugin>());
    builder.plugin(shell::make_window_state_plugin());
    builder.plugin(plugins::make_process_plugin());
    builder.plugin(plugins::make_os_plugin());
    auto native_ui = shell::gtk::native_ui();
    builder.plugin(plugins::make_dialog_plugin(native_ui));
    // The other plugins the page uses. The setup step adds the updater and autostart itself, on
    // the running application.
    builder.plugin(plugins::make_app_plugin());
    builder.plugin(plugins::make_image_plugin());
    builder.plugin(plugins::make_menu_plugin(native_ui));
    builder.plugin(plugins::make_path_plugin());
    builder.plugin(plugins::make_tray_plugin());
    builder.plugin(plugins::make_webview_plugin());
    builder.plugin(plugins::make_window_plugin([](std::string_view label, fw::Theme theme) {
        auto folder = xdg::app_config_dir();
        if (label == "main" && folder) shell::save_theme_choice(*folder / shell::window_theme_file, theme);
    }));
    builder.manage<downloads::SaveDialog>(shell::gtk::save_dialog());
    builder.setup([argv](fw::AppHandle& app) { return shell::setup_app(app, argv, desktop_parts()); });
    builder.on_window_event(hide_on_close);
    builder.invoke_handler([extra_commands = std::move(extra_commands)](fw::Invocation& inv) {
        if (extra_commands && extra_commands(inv)) return true;
        return cmd::dispatch_command(inv);
    });
    builder.prepare_handler(cmd::prepare_command);
    builder.on_run_event(on_run_event);
}

void run(const std::vector<std::string>& argv, fw::InvokeHandler extra_commands) {
    set_up_shared_types();
    std::optional<std::filesystem::path> log_folder;
    if (auto data = xdg::app_data_dir()) log_folder = *data / "logs";
    fw::install_log_sinks(log_folder, values::product_name);

    // One instance per session, decided before anything else starts: a later launch ends here,
    // and the one that runs starts reading the session record at once, so the keyring's answer
    // (a first bus activation of its daemon can take a few hundred ms) comes while the context,
    // the toolkit, the window and the page start, not after the toolkit.
    shell::SingleInstance::Outcome instance = shell::decide_single_instance();
    start_session_read();

    cmd::init_dispatcher();
    fw::AppBuilder builder;
    assemble(builder, argv, std::move(extra_commands), std::move(instance));

    context::AppContext context = build_context_on_own_thread();
    auto status = fw::run_application(std::move(builder), app_options(context, argv));
    if (!status) die("error while building Merovant Vistrel: " + status.error());
    // Detached tasks and helper threads may still run: end without running static destructors
    // under their feet. Every log line is already flushed.
    std::fflush(nullptr);
    _exit(*status);
}

}  // namespace vistrel
