/*
 * Builds the tray menu and tooltip texts, starts the status-notifier tray with the launcher badge,
 * and routes the tray's events back into the application. Registry keeps the main tray and the
 * badge process-wide behind one mutex. create_tray fills both, and set_tray_items and
 * set_attention_count later read them to change the menu, tooltip and badge. Clicks and chosen
 * entries arrive on the GTK thread through app.run_on_main_thread and end in on_tray_icon_event
 * and on_tray_menu_event.
 */
#include "shell/tray.hpp"

#include <glib.h>

#include <filesystem>
#include <mutex>

#include "app_context/app_context.hpp"
#include "common/bus/bus_thread.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/try.hpp"
#include "context/values.hpp"
#include "shell/status_notifier.hpp"

namespace vistrel::shell {
namespace {

// One mutex guards both pointers; readers copy the shared_ptr under it and use the copy after
// unlocking.
struct Registry {
    std::mutex mutex;
    std::shared_ptr<TrayHost> tray;
    std::shared_ptr<Badge> badge;
};

// A function-local static, made on first use by whichever thread calls first.
Registry& registry() {
    static Registry r;
    return r;
}

std::shared_ptr<Badge> current_badge() {
    std::lock_guard lock(registry().mutex);
    return registry().badge;
}

}  // namespace

// Counts characters after utf8_lossy, not bytes: a 70-character label becomes its first 60
// characters plus the ellipsis, 61 in all.
std::string shorten_label(std::string_view label) {
    std::string lossy = text::utf8_lossy(label);
    if (text::count_chars(lossy) <= max_label_chars) return lossy;
    return std::string(text::truncate_chars(lossy, max_label_chars)) + "\u2026";
}

// With 7 items and 2 decisions the menu is five attn entries, the decisions line, a separator,
// open, new-chat, a separator and quit. With no items and no decisions, the first separator is
// left out.
std::vector<MenuEntry> build_tray_menu(const std::vector<TrayItem>& items, std::uint32_t decisions) {
    std::vector<MenuEntry> menu;
    for (std::size_t i = 0; i < items.size() && i < max_tray_items; ++i)
        menu.push_back({"attn:" + items[i].id, shorten_label(items[i].label)});
    if (decisions == 1) menu.push_back({"decisions", "1 decision waiting"});
    if (decisions >= 2) menu.push_back({"decisions", std::to_string(decisions) + " decisions waiting"});
    // An empty MenuEntry is a separator; this one is added only when there is something above the
    // fixed entries to divide off.
    if (!items.empty() || decisions > 0) menu.push_back({});
    menu.push_back({"open", "Open Vistrel"});
    menu.push_back({"new-chat", "New Chat"});
    menu.push_back({});
    menu.push_back({"quit", "Quit Merovant Vistrel"});
    return menu;
}

// Zero gives the bare title; 3 gives the title, an em dash and "3 waiting".
std::string tray_tooltip(std::uint32_t count) {
    if (count == 0) return "Merovant Vistrel";
    return "Merovant Vistrel \u2014 " + std::to_string(count) + " waiting";
}

// Searches the user data folder first, then each system data folder, for the name in hicolor as a
// scalable SVG or as a PNG in one of the listed sizes; the first hit returns the name unchanged.
// Errors from unreadable paths land in ec and count as absent.
std::string themed_icon_name(std::string_view name) {
    std::vector<std::filesystem::path> folders = {g_get_user_data_dir()};
    for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir) folders.emplace_back(*dir);
    std::string file(name);
    for (const auto& folder : folders) {
        std::error_code ec;
        auto theme = folder / "icons" / "hicolor";
        if (std::filesystem::exists(theme / "scalable" / "apps" / (file + ".svg"), ec)) return file;
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
            auto dim = std::to_string(size) + "x" + std::to_string(size);
            if (std::filesystem::exists(theme / dim / "apps" / (file + ".png"), ec)) return file;
        }
    }
    return "";
}

std::expected<void, std::string> create_tray(fw::AppHandle& app) {
    StatusNotifierOptions options;
    options.id = std::string(values::program_name);
    options.tooltip = tray_tooltip(0);
    options.icon_name = themed_icon_name(values::program_name);
    auto pixels = context::default_icon_rgba();
    options.icon_images.push_back(
        {context::default_icon_size, context::default_icon_size, {pixels.begin(), pixels.end()}});
    // These callbacks capture app by reference, so app must outlive the tray.
    options.post = [&app](std::function<void()> fn) { app.run_on_main_thread(std::move(fn)); };
    options.on_icon = [&app](IconEvent event) { on_tray_icon_event(app, event); };
    options.on_menu = [&app](const std::string& id) { on_tray_menu_event(app, id); };
    // The badge is set first, so set_attention_count can reach it even when the tray step fails.
    set_badge(make_launcher_badge(std::string(values::program_name) + ".desktop"));
    auto tray = StatusNotifierTray::start(std::move(options));
    // Kept before the item is offered; the tray asks for it once it shows the icon.
    TRY(tray->set_menu(build_tray_menu({}, 0)));
    // Becomes the main tray only after its first menu was accepted; on failure main_tray is left
    // unchanged.
    set_main_tray(std::move(tray));
    return {};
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

// Ids not listed here are ignored. Entries that lead somewhere pass their own id as the navigate
// payload, for example attn:42.
void on_tray_menu_event(fw::AppHandle& app, std::string_view id) {
    if (id == "open") {
        app.show_main_window();
    } else if (id == "quit") {
        app.request_exit(0);
    } else if (id == "new-chat" || id == "decisions" || id.starts_with("attn:")) {
        app.show_main_window();
        app.emit(navigate_event, Json(std::string(id)));
    }
}

// Only LeftClick acts; the OtherClick the item sends for its secondary activation does nothing
// here.
void on_tray_icon_event(fw::AppHandle& app, IconEvent event) {
    if (event == IconEvent::LeftClick) app.show_main_window();
}

std::expected<void, std::string> set_tray_items(const std::vector<TrayItem>& items, std::uint32_t decisions) {
    auto tray = main_tray();
    if (!tray) return std::unexpected(std::string(no_tray));
    return tray->set_menu(build_tray_menu(items, decisions));
}

// app is unused. Zero clears the badge count with nullopt and restores the bare tooltip; each part
// is skipped when it was never set.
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
    // The mutex covers the lazy start of the bus thread, so two first calls cannot each make one;
    // each count is then posted to that thread.
    void set_count(std::optional<std::uint32_t> count) override {
        std::lock_guard lock(m_mutex);
        // The connection is made on the bus thread; the first count waits there for it, not here.
        if (!m_bus) m_bus = bus::BusThread::begin([](GDBusConnection*, const std::string&) {});
        m_bus->post([bus = m_bus.get(), uri = m_uri, count] {
            GDBusConnection* connection = bus->connection();
            if (!connection) return;  // no session bus: no launcher to tell
            GVariantBuilder props;
            g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
            // nullopt sends count 0 with count-visible false; any value sends that value with
            // count-visible true.
            g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
            g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
            g_dbus_connection_emit_signal(connection, nullptr, "/com/merovant/vistrel/LauncherEntry",
                                          "com.canonical.Unity.LauncherEntry", "Update",
                                          g_variant_new("(sa{sv})", uri.c_str(), &props), nullptr);
        });
    }

  private:
    std::string m_uri;
    std::mutex m_mutex;
    std::unique_ptr<bus::BusThread> m_bus;
};

}  // namespace

std::shared_ptr<Badge> make_launcher_badge(std::string desktop_id) {
    return std::make_shared<LauncherBadge>(std::move(desktop_id));
}

}  // namespace vistrel::shell
