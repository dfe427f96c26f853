/*
 * Records each labelled window's geometry and flags and keeps them as one JSON object on disk,
 * keyed by window label. track subscribes to a window's events, and each event goes through
 * remember, which captures the state into m_states under m_mutex. remember then either saves at
 * once or leaves a one-second main-loop timer to save the rest of a burst. save merges the file's
 * current contents with m_states so labels from earlier runs survive, and restore reads the file
 * afresh and applies the stored entry. The same save and restore are also reachable as plugin
 * operations through the Table.
 */
#include "shell/window_state.hpp"

#include <glib.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "common/os.hpp"
#include "common/xdg.hpp"
#include "framework/core/app_handle.hpp"
#include "framework/core/invocation.hpp"
#include "framework/core/operations.hpp"

namespace vistrel::shell {
namespace {

// The most recently constructed plugin; the destructor clears it only while it still points at
// that plugin, so a newer one is left in place.
std::atomic<WindowStatePlugin*> g_instance{nullptr};

// Moving or resizing sends many events; the file is written at most this often from them, and
// always on close and on request.
constexpr auto save_interval = std::chrono::seconds(1);

struct Filename {
    static constexpr std::string_view name = "filename";
};

struct SaveWindowState {
    static constexpr std::string_view name = "save_window_state";
};

struct RestoreState {
    static constexpr std::string_view name = "restore_state";
    std::optional<std::string> label;
    static constexpr auto args() { return std::tuple{fw::op_arg("label", &RestoreState::label)}; }
};

using WindowStateOperations = fw::Operations<Filename, SaveWindowState, RestoreState>;

}  // namespace

struct WindowStatePlugin::Table : WindowStateOperations {};

Json to_json(const WindowState& s) {
    return Json{{"x", s.x},
                {"y", s.y},
                {"width", s.width},
                {"height", s.height},
                {"maximized", s.maximized},
                {"visible", s.visible},
                {"decorated", s.decorated},
                {"fullscreen", s.fullscreen}};
}

// Width and height must both be positive integers or the whole entry is rejected; for example
// {"width": 800, "height": 0} gives nothing. Other keys that are missing or of the wrong type keep
// the WindowState defaults, so x and y fall back to 0 and visible to true.
std::optional<WindowState> window_state_from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    WindowState s;
    auto num = [&](const char* key, int& out) {
        const Json* v = json_find(j, key);
        if (v && v->is_number_integer()) out = v->get<int>();
        return v && v->is_number_integer();
    };
    auto flag = [&](const char* key, bool& out) {
        if (const Json* v = json_find(j, key); v && v->is_boolean()) out = v->get<bool>();
    };
    if (!num("width", s.width) || !num("height", s.height) || s.width <= 0 || s.height <= 0)
        return std::nullopt;
    num("x", s.x);
    num("y", s.y);
    flag("maximized", s.maximized);
    flag("visible", s.visible);
    flag("decorated", s.decorated);
    flag("fullscreen", s.fullscreen);
    return s;
}

WindowState capture_window_state(const fw::Window& w) {
    WindowState s;
    auto p = w.position();
    auto size = w.size();
    s.x = p.x;
    s.y = p.y;
    s.width = size.width;
    s.height = size.height;
    s.maximized = w.is_maximized();
    s.visible = w.is_visible();
    s.decorated = w.has_decorations();
    s.fullscreen = w.is_fullscreen();
    return s;
}

// Geometry is applied before the maximized and fullscreen flags, and both flags are always set
// explicitly, so a saved false unmaximizes the window or takes it out of fullscreen.
void apply_window_state(fw::Window& w, const WindowState& s) {
    w.set_decorations(s.decorated);
    w.set_size({s.width, s.height});
    w.set_position({s.x, s.y});
    if (s.maximized)
        w.maximize();
    else
        w.unmaximize();
    w.set_fullscreen(s.fullscreen);
    if (s.visible && !w.is_visible()) w.show();
}

WindowStatePlugin::WindowStatePlugin(std::optional<std::filesystem::path> file)
    : m_file(std::move(file)), m_operations(std::make_unique<Table>()) {
    // Answers with the bare file name, not the full path, even when the plugin has no file.
    m_operations->bind<Filename>(
        [](fw::Invocation& inv, const Filename&) { inv.responder->resolve(std::string(window_state_file)); });
    m_operations->bind<SaveWindowState>([this](fw::Invocation& inv, const SaveWindowState&) {
        if (auto r = save(); !r) return inv.responder->reject(r.error());
        inv.responder->resolve_null();
    });
    m_operations->bind<RestoreState>([this](fw::Invocation& inv, const RestoreState& a) {
        // A missing app, a missing label or a label with no window all still resolve with null, so
        // a caller cannot tell a restore from a no-op.
        fw::Window* w = inv.app && a.label ? inv.app->window(*a.label) : nullptr;
        if (w) restore(*w);
        inv.responder->resolve_null();
    });
    g_instance.store(this);
}

// The pending timer is removed first because its callback holds this pointer; the final save then
// writes whatever was remembered since the last write.
WindowStatePlugin::~WindowStatePlugin() {
    if (m_pending_save) g_source_remove(m_pending_save);
    save();
    WindowStatePlugin* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

WindowStatePlugin* WindowStatePlugin::instance() { return g_instance.load(); }

// Reads the whole file on each call; with no file, or text that does not parse to an object, the
// result is empty, and entries that window_state_from_json rejects are dropped while the rest are
// kept.
std::map<std::string, WindowState> WindowStatePlugin::load() const {
    std::map<std::string, WindowState> states;
    if (!m_file) return states;
    std::ifstream in(*m_file);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = parse_json(text.str());
    if (!parsed || !parsed->is_object()) return states;
    for (const auto& [label, value] : parsed->items())
        if (auto s = window_state_from_json(value)) states[label] = *s;
    return states;
}

std::expected<void, std::string> WindowStatePlugin::save() {
    if (!m_file) return std::unexpected(std::string("no configuration folder"));
    Json all = Json::object();
    {
        std::lock_guard lock(m_mutex);
        // With nothing remembered in this run the file is left untouched and the call reports
        // success.
        if (m_states.empty()) return {};
        // Windows not seen in this run keep what was saved for them.
        for (const auto& [label, s] : load()) all[label] = to_json(s);
        for (const auto& [label, s] : m_states) all[label] = to_json(s);
        // The time is taken before the write, so even a write that fails delays the next throttled
        // save by save_interval.
        m_last_save = std::chrono::steady_clock::now();
    }
    // The write happens outside the lock, so remember is not held up while the file is written.
    if (auto written = os::write_file_atomically(*m_file, to_json_pretty(all)); !written)
        return std::unexpected(os::path_error(*m_file, written.error()));
    return {};
}

void WindowStatePlugin::remember(const fw::Window& window, bool force_save) {
    bool due;
    {
        std::lock_guard lock(m_mutex);
        m_states[window.label()] = capture_window_state(window);
        // m_last_save starts at the clock's zero point, so normally the first call saves at once.
        // Example: with a save at 0 s, an event at 0.4 s is not due and starts the timer; events
        // at 0.6 and 0.8 s find it pending; it fires near 1.4 s and writes all three.
        due = force_save || std::chrono::steady_clock::now() - m_last_save >= save_interval;
    }
    if (due) {
        save();
        return;
    }
    // The last of a burst of moves is written a moment later, on the GTK thread like the events.
    if (!m_pending_save) {
        m_pending_save = g_timeout_add(
            static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(save_interval).count()),
            [](gpointer self) -> gboolean {
                auto* plugin = static_cast<WindowStatePlugin*>(self);
                // Cleared before saving so the next remember can schedule a new timer; returning
                // G_SOURCE_REMOVE makes the timer fire only once.
                plugin->m_pending_save = 0;
                plugin->save();
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

void WindowStatePlugin::track(fw::Window& window) {
    remember(window, false);
    // The listener holds window by reference. A close request forces an immediate save, and
    // Destroyed events are skipped so the window's state is not captured as it goes away.
    window.add_listener([this, &window](const fw::WindowEvent& e) {
        using K = fw::WindowEvent::Kind;
        if (e.kind == K::Destroyed) return;
        remember(window, e.kind == K::CloseRequested);
    });
}

bool WindowStatePlugin::restore(fw::Window& window) {
    // Reads the file rather than m_states, so a state remembered but not yet written is not the
    // one applied.
    auto states = load();
    auto it = states.find(window.label());
    if (it == states.end()) return false;
    apply_window_state(window, it->second);
    return true;
}

bool WindowStatePlugin::handle(std::string_view command, fw::Invocation& inv, const fw::Scopes& scopes) {
    return m_operations->handle(command, inv, scopes);
}

std::span<const std::string_view> WindowStatePlugin::operations() const { return Table::names; }

std::unique_ptr<WindowStatePlugin> make_window_state_plugin() {
    // Without a configuration folder the plugin has no file: load finds nothing and save fails
    // with "no configuration folder".
    auto dir = xdg::app_config_dir();
    return std::make_unique<WindowStatePlugin>(dir ? std::optional(*dir / window_state_file) : std::nullopt);
}

}  // namespace vistrel::shell
