#pragma once
// The "window-state" plugin: each window's size, position, maximized, visible, decorations and
// fullscreen, kept in ".window-state.json" in the configuration folder between runs.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "framework/core/plugin.hpp"
#include "framework/core/window.hpp"

namespace vistrel::shell {

inline constexpr std::string_view window_state_file = ".window-state.json";

struct WindowState {
    int x = 0, y = 0, width = 0, height = 0;
    bool maximized = false, visible = true, decorated = true, fullscreen = false;
    bool operator==(const WindowState&) const = default;
};

Json to_json(const WindowState& s);
std::optional<WindowState> window_state_from_json(const Json& j);

WindowState capture_window_state(const fw::Window& window);
// Applies a saved state. Visibility only ever moves towards shown: a window saved while hidden
// (closed to the tray) must not make the next start come up without a window.
void apply_window_state(fw::Window& window, const WindowState& state);

class WindowStatePlugin : public fw::Plugin {
  public:
    explicit WindowStatePlugin(std::optional<std::filesystem::path> file);
    ~WindowStatePlugin() override;
    std::string_view name() const override { return "window-state"; }
    bool handle(std::string_view command, fw::Invocation& inv, const fw::Scopes& scopes) override;
    std::span<const std::string_view> operations() const override;

    // Keeps `window`'s state up to date and saved (GTK thread).
    void track(fw::Window& window);
    // Restores the saved state of `window`, if any (GTK thread).
    bool restore(fw::Window& window);
    // Writes every tracked window's last state.
    std::expected<void, std::string> save();
    const std::optional<std::filesystem::path>& file() const { return m_file; }

    static WindowStatePlugin* instance();

  private:
    std::map<std::string, WindowState> load() const;
    void remember(const fw::Window& window, bool force_save);

    std::optional<std::filesystem::path> m_file;
    std::mutex m_mutex;
    std::map<std::string, WindowState> m_states;
    std::chrono::steady_clock::time_point m_last_save{};
    unsigned m_pending_save = 0;  // a main-loop source that writes the last change, or 0
    struct Table;                 // the plugin's operations and their bodies
    std::unique_ptr<Table> m_operations;
};

// The plugin for this program: its file ".window-state.json" in the configuration folder.
std::unique_ptr<WindowStatePlugin> make_window_state_plugin();

}  // namespace vistrel::shell
