#pragma once
// Desktop notifications through the freedesktop Notifications service. A click on one (its
// default action) brings the window forward and tells the page which notification it was.
#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/app_handle.hpp"
#include "framework/core/plugin.hpp"

namespace vistrel::bus {
class BusThread;
}

namespace vistrel::notifier {

inline constexpr std::string_view clicked_event = "notification://clicked";
inline constexpr std::string_view notification_app_name = "Merovant Vistrel";

class Notifier {
  public:
    explicit Notifier(fw::AppHandle& app);
    ~Notifier();

    // Shows a notification and returns at once; whether the desktop shows it is not observed.
    // `id` names it in the click event, and a notification sent with the id of one still shown
    // replaces that one instead of stacking beside it (an empty id never replaces).
    void show(std::string id, std::string title, std::string body);

    // Makes `text` plain text for a server that reads markup in bodies.
    static std::string escape_markup(std::string_view text);

  private:
    void ensure_bus();                                               // under m_mutex
    void send(std::string id, std::string title, std::string body);  // on the bus thread
    void on_signal(const gchar* signal, GVariant* parameters);
    void settled(std::string id, std::optional<std::uint32_t> server_id);  // on the bus thread
    void remember(std::uint32_t server_id, std::string id);                // on the bus thread
    void forget(std::uint32_t server_id);                                  // on the bus thread

    fw::AppHandle& m_app;
    std::mutex m_mutex;
    std::unique_ptr<bus::BusThread> m_bus;
    bool m_bus_failed = false;
    guint m_subscription = 0;
    // Bus thread only:
    std::optional<bool> m_body_markup;
    std::map<std::uint32_t, std::string> m_shown;  // server id -> our id
    std::map<std::string, std::uint32_t> m_by_id;  // our id -> server id, while shown
    struct Waiting {
        std::string title, body;
    };
    // Ids whose Notify call is not answered yet -> the newest notification waiting for it.
    std::map<std::string, std::optional<Waiting>> m_in_flight;
};

// The "notification" plugin: holds the program's Notifier. Permission is always granted on
// this desktop; "notify" shows {title, body} from its options.
class NotificationPlugin : public fw::Plugin {
  public:
    std::string_view name() const override { return "notification"; }
    void setup(fw::AppHandle& app) override;
    bool handle(std::string_view command, fw::Invocation& inv, const fw::Scopes& scopes) override;
    std::span<const std::string_view> operations() const override;
};

// The notifier of the running application, created on first use.
Notifier& notifier_for(fw::AppHandle& app);

}  // namespace vistrel::notifier
