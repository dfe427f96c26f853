/*
 * The plugin holds the latest accepted links and a list of native listeners under one mutex. The
 * constructor seeds the links from the launch arguments and publishes the plugin as the process
 * instance. init_deep_links registers the schemes, on a detached thread by default, then uses
 * follow() to add the queuing listener and queue the start links in one step. A later launch
 * reaches handle_cli_arguments, which replaces the links and then, outside the lock, emits the app
 * event and calls every listener.
 */
#include "deeplink/deep_link_plugin.hpp"

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/log.hpp"
#include "common/os.hpp"
#include "common/url.hpp"
#include "common/xdg.hpp"
#include "context/values.hpp"
#include "deeplink/deeplink.hpp"
#include "deeplink/desktop_entry.hpp"
#include "framework/core/app_handle.hpp"

namespace vistrel::deeplink {
namespace {
// Holds the most recently constructed plugin.
std::atomic<DeepLinkPlugin*> g_instance{nullptr};
}

DeepLinkPlugin::DeepLinkPlugin(std::vector<std::string> schemes, const std::vector<std::string>& launch_args,
                               Registrar registrar)
    : m_schemes(std::move(schemes)), m_registrar(std::move(registrar)) {
    // An empty registrar falls back to the desktop registration.
    if (!m_registrar) m_registrar = register_with_desktop;
    if (auto link = link_of(launch_args)) m_current.push_back(std::move(*link));
    g_instance.store(this);
}

DeepLinkPlugin::~DeepLinkPlugin() {
    DeepLinkPlugin* self = this;
    // Clears the instance only while it still points here, so destroying an older plugin leaves a
    // newer one's registration in place.
    g_instance.compare_exchange_strong(self, nullptr);
}

DeepLinkPlugin* DeepLinkPlugin::instance() { return g_instance.load(); }

void DeepLinkPlugin::setup(fw::AppHandle& app) {
    std::lock_guard lock(m_mutex);
    m_app = &app;
}

// Returns false for every command, so this plugin serves none.
bool DeepLinkPlugin::handle(std::string_view, fw::Invocation&, const fw::Scopes&) { return false; }

std::optional<std::string> DeepLinkPlugin::link_of(const std::vector<std::string>& args) const {
    // Only the exact form "program URL" is accepted; any extra argument, such as a flag, rejects
    // the list.
    if (args.size() != 2) return std::nullopt;
    auto parsed = url::parse(args[1]);
    if (!parsed) return std::nullopt;
    // Schemes are compared exactly against the parsed scheme, which is lower case, and the
    // serialized form is what gets stored.
    for (const auto& s : m_schemes)
        if (parsed->scheme == s) return parsed->serialize();
    return std::nullopt;
}

std::expected<void, std::string> DeepLinkPlugin::register_scheme(std::string_view scheme) {
    return m_registrar(scheme);
}

std::vector<std::string> DeepLinkPlugin::current() const {
    std::lock_guard lock(m_mutex);
    return m_current;
}

std::vector<std::string> DeepLinkPlugin::follow(Listener listener) {
    std::lock_guard lock(m_mutex);
    m_listeners.push_back(std::move(listener));
    // The listener is added and the links are read under the same lock, so a concurrent second
    // launch is either already in the returned links or still reaches the new listener.
    return m_current;
}

void DeepLinkPlugin::handle_cli_arguments(const std::vector<std::string>& args) {
    auto link = link_of(args);
    if (!link) return;
    std::vector<Listener> listeners;
    fw::AppHandle* app = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // Replaces the earlier links instead of appending to them.
        m_current = {*link};
        // Copies the listeners so they run without the mutex held, which lets a listener call back
        // into the plugin.
        listeners = m_listeners;
        app = m_app;
    }
    Json payload = Json::array({*link});
    // The app stays null until setup, and until then only the listeners are notified.
    if (app) app->emit(new_url_event, payload);
    for (const auto& l : listeners) l(payload);
}

std::unique_ptr<DeepLinkPlugin> make_deep_link_plugin() {
    return std::make_unique<DeepLinkPlugin>(std::vector<std::string>{std::string(values::deep_link_scheme)},
                                            own_arguments());
}

std::expected<void, std::string> register_with_desktop(std::string_view scheme) {
    auto data = xdg::data_home();
    if (!data) return std::unexpected("no data folder for the desktop entry");
    auto config = xdg::config_home();
    if (!config) return std::unexpected("no configuration folder for the default handler");
    auto exe = os::current_executable();
    if (!exe) return std::unexpected("the program's own path is unknown");
    HandlerEntry entry;
    // The desktop entry is placed in the data folder's applications folder, and the default
    // handler is set in the mimeapps.list of the configuration folder.
    entry.applications_dir = *data / "applications";
    entry.file_name = std::string(values::program_name) + "-handler.desktop";
    entry.product_name = std::string(values::product_name);
    entry.executable = exe->string();
    entry.scheme = std::string(scheme);
    entry.mimeapps_list = *config / "mimeapps.list";
    return register_handler(entry);
}

void init_deep_links(fw::AppHandle& app, DeepLinkPlugin& plugin, Registration when) {
    // The thread keeps a reference to the plugin, so the plugin must outlive the registration.
    auto register_all = [&plugin] {
        for (const auto& scheme : plugin.schemes()) {
            if (auto r = plugin.register_scheme(scheme); !r) {
                log_warn(log_target, "deep links: " + r.error());
                // After the first failure the remaining schemes are not tried.
                break;
            }
        }
    };
    if (when == Registration::Now) {
        register_all();
    } else {
        try {
            // The std::thread constructor throws when no thread can be started; registration is
            // then skipped and only logged.
            std::thread(register_all).detach();
        } catch (const std::exception& e) {
            log_warn(log_target, std::string("deep links: ") + e.what());
        }
    }
    // The listener holds the app by reference and queues each payload it receives.
    auto links = plugin.follow([&app](const Json& payload) { on_deep_link_urls(app, payload); });
    if (!links.empty()) queue_deep_links(app, links);
}

std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    // The entries are NUL-separated with a trailing NUL. "prog\0url\0" yields "prog" and "url" and
    // no empty third entry. An unreadable file yields no arguments.
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

}  // namespace vistrel::deeplink
