#pragma once
// The tray icon's menu and tooltip, and the launcher badge. The entries are plain data here;
// the platform turns them into its menu and reports the chosen entry's id back.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/app_handle.hpp"

namespace vistrel::shell {

inline constexpr std::size_t max_tray_items = 5;
inline constexpr std::size_t max_label_chars = 60;
inline constexpr std::string_view no_tray = "no tray";
inline constexpr std::string_view navigate_event = "navigate";
inline constexpr std::string_view tray_log_target = "merovant_vistrel_lib::tray";

// One attention entry of the tray menu, as the page gives it.
struct TrayItem {
    std::string id;
    std::string label;
};

struct MenuEntry {
    std::string id;  // empty for a separator
    std::string text;
    bool separator() const { return id.empty() && text.empty(); }
    bool operator==(const MenuEntry&) const = default;
};

// The menu for these attention items and this many waiting decisions.
std::vector<MenuEntry> build_tray_menu(const std::vector<TrayItem>& items, std::uint32_t decisions);
// The first 60 characters of a label, "…" appended when it was longer.
std::string shorten_label(std::string_view label);
// "Merovant Vistrel", or "Merovant Vistrel — {n} waiting".
std::string tray_tooltip(std::uint32_t count);

// The platform's tray icon.
class TrayHost {
  public:
    virtual ~TrayHost() = default;
    // Replaces the whole menu; on failure the previous menu stays.
    virtual std::expected<void, std::string> set_menu(const std::vector<MenuEntry>& entries) = 0;
    virtual void set_tooltip(std::string_view text) = 0;
};

// Offers the tray icon with its start menu and tooltip, and sets up the launcher badge (GTK
// thread, once). A desktop without a tray is no error: the program runs without the icon, says
// so in its log, and shows the icon once a tray appears.
std::expected<void, std::string> create_tray(fw::AppHandle& app);

// The icon's name in the desktop's icon theme when the theme has it installed (in any data
// folder's "hicolor"), or "".
std::string themed_icon_name(std::string_view name);

// The tray "main" of the application, once created (GTK thread).
void set_main_tray(std::shared_ptr<TrayHost> tray);
std::shared_ptr<TrayHost> main_tray();

// What a chosen entry does: show the window and, for entries that lead somewhere, "navigate".
void on_tray_menu_event(fw::AppHandle& app, std::string_view id);
// A left click on the icon (pressed or released) shows the window; other events do nothing.
enum class IconEvent { LeftClick, DoubleClick, OtherClick, Enter, Move, Leave };
void on_tray_icon_event(fw::AppHandle& app, IconEvent event);

// The command bodies.
std::expected<void, std::string> set_tray_items(const std::vector<TrayItem>& items, std::uint32_t decisions);
void set_attention_count(fw::AppHandle& app, std::uint32_t count);

// The launcher badge of the window's desktop entry; nullopt removes it.
class Badge {
  public:
    virtual ~Badge() = default;
    virtual void set_count(std::optional<std::uint32_t> count) = 0;
};
void set_badge(std::shared_ptr<Badge> badge);
// The launcher-entry signal on the session bus for "application://{desktop_id}".
std::shared_ptr<Badge> make_launcher_badge(std::string desktop_id);

}  // namespace vistrel::shell
