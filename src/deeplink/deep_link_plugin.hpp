#pragma once
// The "deep-link" framework plugin: registers the program as the desktop's handler of its URL
// schemes, keeps the links the program was started with, and turns a second launch's arguments
// into a "deep-link://new-url" event. None of its commands is granted to the page, which takes
// links with deeplink_take instead.
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "framework/core/plugin.hpp"

namespace vistrel::deeplink {

inline constexpr std::string_view new_url_event = "deep-link://new-url";

class DeepLinkPlugin : public fw::Plugin {
  public:
    using Listener = std::function<void(const Json& payload)>;
    using Registrar = std::function<std::expected<void, std::string>(std::string_view scheme)>;

    // `launch_args` is the program's argument list, program name first. `registrar` writes the
    // desktop registration of one scheme (the default one is register_with_desktop).
    DeepLinkPlugin(std::vector<std::string> schemes, const std::vector<std::string>& launch_args,
                   Registrar registrar = {});
    ~DeepLinkPlugin() override;

    std::string_view name() const override { return "deep-link"; }
    void setup(fw::AppHandle& app) override;
    bool handle(std::string_view command, fw::Invocation& inv, const fw::Scopes& scopes) override;

    const std::vector<std::string>& schemes() const { return m_schemes; }
    std::expected<void, std::string> register_scheme(std::string_view scheme);
    // The links received so far (normalized text).
    std::vector<std::string> current() const;
    // A second launch's argument list: exactly the program name and one URL of a configured
    // scheme replaces the current links and emits "deep-link://new-url" with it. Any thread.
    void handle_cli_arguments(const std::vector<std::string>& args);
    // Adds a native listener of "deep-link://new-url" (called on the emitting thread) and answers
    // the links received so far, in one step: a second launch's link that arrives meanwhile (on
    // the bus thread) is either among those answered or goes to the listener.
    std::vector<std::string> follow(Listener listener);

    // The plugin the application registered, or nullptr.
    static DeepLinkPlugin* instance();

  private:
    std::optional<std::string> link_of(const std::vector<std::string>& args) const;

    std::vector<std::string> m_schemes;
    Registrar m_registrar;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_current;
    std::vector<Listener> m_listeners;
    fw::AppHandle* m_app = nullptr;
};

// The plugin for this program: the scheme "merovant-vistrel" and the arguments of this process.
std::unique_ptr<DeepLinkPlugin> make_deep_link_plugin();

// The registration of this program as handler of `scheme` in $XDG_DATA_HOME/applications.
std::expected<void, std::string> register_with_desktop(std::string_view scheme);

// The setup step's part: registers the schemes (the first failure is logged as a warning and
// ends the registration), queues the links of the start and listens for later ones. The
// registration runs outside programs, so by default it happens on a thread of its own rather
// than holding the GTK thread at start.
enum class Registration { InBackground, Now };
void init_deep_links(fw::AppHandle& app, DeepLinkPlugin& plugin,
                     Registration when = Registration::InBackground);

// The process's own argument list as raw bytes (/proc/self/cmdline).
std::vector<std::string> own_arguments();

}  // namespace vistrel::deeplink
