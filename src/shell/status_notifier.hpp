#pragma once
// Our tray icon, spoken over D-Bus by ourselves: a status-notifier item ("org.kde.StatusNotifierItem")
// with its menu ("com.canonical.dbusmenu"), registered with the desktop's status-notifier watcher
// and registered again whenever a watcher appears later (a desktop that starts its tray after
// us, or one that restarts it). Without a watcher the program runs without a tray icon.
//
// The item lives on a bus connection and thread of its own; what the person does with it
// (a click on the icon, a chosen entry) reaches the program through `post`.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/tray.hpp"

namespace vistrel::bus {
class BusThread;
}

namespace vistrel::shell {

// One size of the icon: width x height pixels, 8-bit RGBA row by row.
struct IconImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

struct StatusNotifierOptions {
    std::string id;       // the application's name for the item: "merovant-vistrel"
    std::string tooltip;  // the tooltip (and title) at start
    // The icon by name from the desktop's icon theme, when the theme has it (empty otherwise),
    // and as pixels, which every tray can show.
    std::string icon_name;
    std::vector<IconImage> icon_images;
    // Runs work on the program's GTK thread; the callbacks below are only called through it.
    std::function<void(std::function<void()>)> post;
    std::function<void(IconEvent)> on_icon;
    std::function<void(const std::string&)> on_menu;
};

class StatusNotifierTray : public TrayHost {
  public:
    // Connects to the session bus and offers the item, on the bus thread: nothing waits for the
    // bus. Without a session bus, or when the offer fails, the run goes on without an icon (logged,
    // and `set_menu` says so from then on). A missing watcher is no failure: the item waits for one.
    static std::shared_ptr<StatusNotifierTray> start(StatusNotifierOptions options);
    ~StatusNotifierTray() override;
    StatusNotifierTray(const StatusNotifierTray&) = delete;
    StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

    std::expected<void, std::string> set_menu(const std::vector<MenuEntry>& entries) override;
    void set_tooltip(std::string_view text) override;

    // The item's bus name, "org.kde.StatusNotifierItem-{pid}-{n}".
    const std::string& bus_name() const { return m_bus_name; }

  private:
    struct Bus;
    explicit StatusNotifierTray(StatusNotifierOptions options);

    StatusNotifierOptions m_options;
    std::string m_bus_name;
    std::unique_ptr<Bus> m_bus;
};

// The icon's pixels as the item protocol carries them: ARGB, 32 bits per pixel, in network
// byte order.
std::vector<std::uint8_t> argb_network_order(const IconImage& image);

}  // namespace vistrel::shell
