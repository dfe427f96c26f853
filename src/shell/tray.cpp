#include "shell/tray.hpp"

#include <mutex>

#include "common/text.hpp"
#include "notifier/bus_thread.hpp"

namespace vistrel::shell {
namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<TrayHost> tray;
    std::shared_ptr<Badge> badge;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::shared_ptr<Badge> current_badge() {
    std::lock_guard lock(registry().mutex);
    return registry().badge;
}

}  // namespace

std::string shorten_label(std::string_view label) {
    std::string lossy = text::utf8_lossy(label);
    if (text::count_chars(lossy) <= kMaxLabelChars) return lossy;
    return std::string(text::truncate_chars(lossy, kMaxLabelChars)) + "\u2026";
}

std::vector<MenuEntry> build_tray_menu(const std::vector<TrayItem>& items, std::uint32_t decisions) {
    std::vector<MenuEntry> menu;
    for (std::size_t i = 0; i < items.size() && i < kMaxTrayItems; ++i)
        menu.push_back({"attn:" + items[i].id, shorten_label(items[i].label)});
    if (decisions == 1) menu.push_back({"decisions", "1 decision waiting"});
    if (decisions >= 2) menu.push_back({"decisions", std::to_string(decisions) + " decisions waiting"});
    if (!items.empty() || decisions > 0) menu.push_back({});
    menu.push_back({"open", "Open Vistrel"});
    menu.push_back({"new-chat", "New Chat"});
    menu.push_back({});
    menu.push_back({"quit", "Quit Merovant Vistrel"});
    return menu;
}

std::string tray_tooltip(std::uint32_t count) {
    if (count == 0) return "Merovant Vistrel";
    return "Merovant Vistrel \u2014 " + std::to_string(count) + " waiting";
}

void set_main_tray(std::shared_ptr<TrayHost> tray) {
    std::lock_guard lock(registry().mutex);
    registry().tray = std::move(tray);
}

std::shared_ptr<TrayHost> main_tray() {
    std::lock_guard lock(registry().mutex);
    return registry().tray;
}

void set_badge(std::shared_ptr<Badge> badge) {
    std::lock_guard lock(registry().mutex);
    registry().badge = std::move(badge);
}

void on_tray_menu_event(fw::AppHandle& app, std::string_view id) {
    if (id == "open") {
        app.show_main_window();
    } else if (id == "quit") {
        app.request_exit(0);
    } else if (id == "new-chat" || id == "decisions" || id.starts_with("attn:")) {
        app.show_main_window();
        app.emit(kNavigateEvent, Json(std::string(id)));
    }
}

void on_tray_icon_event(fw::AppHandle& app, IconEvent event) {
    if (event == IconEvent::LeftClick) app.show_main_window();
}

std::expected<void, std::string> set_tray_items(const std::vector<TrayItem>& items, std::uint32_t decisions) {
    auto tray = main_tray();
    if (!tray) return std::unexpected(std::string(kNoTray));
    return tray->set_menu(build_tray_menu(items, decisions));
}

void set_attention_count(fw::AppHandle& app, std::uint32_t count) {
    (void)app;
    if (auto badge = current_badge())
        badge->set_count(count > 0 ? std::optional<std::uint32_t>(count) : std::nullopt);
    if (auto tray = main_tray()) tray->set_tooltip(tray_tooltip(count));
}

namespace {

// Launchers that show counts listen for this signal from any sender on the session bus.
class LauncherBadge : public Badge {
  public:
    explicit LauncherBadge(std::string desktop_id) : m_uri("application://" + std::move(desktop_id)) {}
    void set_count(std::optional<std::uint32_t> count) override {
        std::lock_guard lock(m_mutex);
        if (!m_bus && !m_failed) {
            auto bus = notifier::BusThread::start();
            if (bus)
                m_bus = std::move(*bus);
            else
                m_failed = true;
        }
        if (!m_bus) return;
        m_bus->post([bus = m_bus.get(), uri = m_uri, count] {
            GVariantBuilder props;
            g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
            g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
            g_dbus_connection_emit_signal(bus->connection(), nullptr, "/com/merovant/vistrel/LauncherEntry",
                                          "com.canonical.Unity.LauncherEntry", "Update",
                                          g_variant_new("(sa{sv})", uri.c_str(), &props), nullptr);
        });
    }

  private:
    std::string m_uri;
    std::mutex m_mutex;
    std::unique_ptr<notifier::BusThread> m_bus;
    bool m_failed = false;
};

}  // namespace

std::shared_ptr<Badge> make_launcher_badge(std::string desktop_id) {
    return std::make_shared<LauncherBadge>(std::move(desktop_id));
}

}  // namespace vistrel::shell
