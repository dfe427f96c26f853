// "window": what the page may ask of its window — its theme, dragging and the maximize toggle
// of drag regions, its size, and read-only facts. Every other window change is not granted.
#include "framework/core/window.hpp"

#include "framework/core/app_handle.hpp"
#include "framework/core/plugin.hpp"
#include "plugins/operations.hpp"
#include "plugins/plugins.hpp"

namespace vistrel::plugins {

namespace {

// An operation on one window, the caller's own unless `label` names another.
template <OpName N>
struct WindowOp {
    // The operation's name is the template argument's text, so each alias below is its own
    // operation type that differs only in name; for example, WindowOp<"title"> answers "title".
    static constexpr std::string_view name = N.view();
    // When absent, bind_on_window uses the label of the window that made the call.
    std::optional<std::string> label;
    // Pairs the argument key "label" with the field it fills.
    static constexpr auto args() { return std::tuple{op_arg("label", &WindowOp::label)}; }
};

struct SetTheme {
    static constexpr std::string_view name = "set_theme";
    std::optional<std::string> label;
    std::optional<std::string> value;  // "dark" or "light"; none: follow the system
    static constexpr auto args() {
        return std::tuple{op_arg("label", &SetTheme::label), op_arg("value", &SetTheme::value)};
    }
};

struct SetSize {
    static constexpr std::string_view name = "set_size";
    std::optional<std::string> label;
    // Kept as raw JSON because it may take either of two shapes. The set_size body checks the
    // shape itself.
    Json value;  // {"Logical": {width, height}} or {"Physical": {width, height}}
    static constexpr auto args() {
        return std::tuple{op_arg("label", &SetSize::label), op_arg("value", &SetSize::value)};
    }
};

// Has no label and no args(), so it is bound directly rather than through bind_on_window.
struct GetAllWindows {
    static constexpr std::string_view name = "get_all_windows";
};

using ActivityName = WindowOp<"activity_name">;
using SceneIdentifier = WindowOp<"scene_identifier">;
using CursorPosition = WindowOp<"cursor_position">;
using Theme = WindowOp<"theme">;
using StartDragging = WindowOp<"start_dragging">;
using ToggleMaximize = WindowOp<"internal_toggle_maximize">;
using InnerSize = WindowOp<"inner_size">;
using OuterSize = WindowOp<"outer_size">;
using InnerPosition = WindowOp<"inner_position">;
using OuterPosition = WindowOp<"outer_position">;
using ScaleFactor = WindowOp<"scale_factor">;
using Title = WindowOp<"title">;
using IsVisible = WindowOp<"is_visible">;
using IsMaximized = WindowOp<"is_maximized">;
using IsMinimized = WindowOp<"is_minimized">;
using IsFullscreen = WindowOp<"is_fullscreen">;
using IsDecorated = WindowOp<"is_decorated">;
using IsFocused = WindowOp<"is_focused">;
using IsResizable = WindowOp<"is_resizable">;
using IsMaximizable = WindowOp<"is_maximizable">;
using IsMinimizable = WindowOp<"is_minimizable">;
using IsClosable = WindowOp<"is_closable">;
using IsEnabled = WindowOp<"is_enabled">;
using IsAlwaysOnTop = WindowOp<"is_always_on_top">;
using CurrentMonitor = WindowOp<"current_monitor">;
using PrimaryMonitor = WindowOp<"primary_monitor">;
using MonitorFromPoint = WindowOp<"monitor_from_point">;
using AvailableMonitors = WindowOp<"available_monitors">;

// Activity names, scene identifiers and the cursor position have no body: not on this platform.
using WindowOperations =
    Operations<GetAllWindows, ActivityName, SceneIdentifier, CursorPosition, SetTheme, Theme, StartDragging,
               ToggleMaximize, SetSize, InnerSize, OuterSize, InnerPosition, OuterPosition, ScaleFactor,
               Title, IsVisible, IsMaximized, IsMinimized, IsFullscreen, IsDecorated, IsFocused, IsResizable,
               IsMaximizable, IsMinimizable, IsClosable, IsEnabled, IsAlwaysOnTop, CurrentMonitor,
               PrimaryMonitor, MonitorFromPoint, AvailableMonitors>;

Json position_json(fw::Point p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(fw::Size s) { return Json{{"width", s.width}, {"height", s.height}}; }
fw::Size scaled(fw::Size s, double f) {
    return {static_cast<int>(s.width * f), static_cast<int>(s.height * f)};
}

// Builds a monitor only from the window's work area. Size and position are the work area times the
// scale factor, workArea repeats them, and the name is always null. For example, an area of {0, 0,
// 1280, 720} at 2.0 gives a size of 2560x1440.
Json monitor_json(const fw::Window& w) {
    auto area = w.monitor_work_area();
    // With no work area known, the answer is JSON null, which AvailableMonitors turns into an
    // empty list.
    if (!area) return nullptr;
    double f = w.scale_factor();
    Json m = Json::object();
    m["name"] = nullptr;
    m["size"] =
        Json{{"width", static_cast<int>(area->width * f)}, {"height", static_cast<int>(area->height * f)}};
    m["position"] = Json{{"x", static_cast<int>(area->x * f)}, {"y", static_cast<int>(area->y * f)}};
    // Copies the values already stored under "position" and "size", so those two must be assigned
    // before this line.
    m["workArea"] = Json{{"position", m["position"]}, {"size", m["size"]}};
    m["scaleFactor"] = f;
    return m;
}

// Binds a body that works on the window the operation names; a label that names no window is
// answered "window not found".
template <class Op, class F>
void bind_on_window(WindowOperations& ops, F body) {
    ops.bind<Op>([body = std::move(body)](fw::Invocation& inv, const Op& a) {
        // Kept as a string so the body gets the exact label used for the lookup, which SetTheme
        // passes on to on_theme.
        const std::string label = a.label.value_or(inv.window_label);
        fw::Window* w = inv.app->window(label);
        // A body never runs without a window, so each body can use its window reference directly.
        if (!w) return inv.responder->reject("window not found");
        body(*inv.responder, *w, label, a);
    });
}

// A read-only fact of the window.
template <class Op, class F>
void bind_fact(WindowOperations& ops, F fact) {
    // Facts ignore the label and the arguments, and whatever the fact returns is resolved
    // unchanged.
    bind_on_window<Op>(ops, [fact = std::move(fact)](fw::Responder& r, fw::Window& w, const std::string&,
                                                     const Op&) { r.resolve(fact(w)); });
}

WindowOperations window_operations(ThemeChosen on_theme) {
    WindowOperations ops;
    ops.bind<GetAllWindows>(
        [](fw::Invocation& inv, const GetAllWindows&) { inv.responder->resolve(Json::array({"main"})); });
    bind_on_window<SetTheme>(
        ops, [on_theme = std::move(on_theme)](fw::Responder& r, fw::Window& w, const std::string& label,
                                              const SetTheme& a) {
            // The value is checked before anything changes, so an unknown theme leaves the window
            // as it was and on_theme is not called.
            if (a.value && *a.value != "dark" && *a.value != "light")
                return r.reject("unknown theme `" + *a.value + "`");
            // A missing value means System, so the window follows the system; "dark" maps to Dark
            // and "light" to Light.
            const fw::Theme theme = !a.value             ? fw::Theme::System
                                    : *a.value == "dark" ? fw::Theme::Dark
                                                         : fw::Theme::Light;
            w.set_theme(theme);
            // on_theme may be empty. When it is set, it receives the label that was looked up, not
            // the optional argument.
            if (on_theme) on_theme(label, theme);
            r.resolve_null();
        });
    // Any theme other than Dark, including System, reads back as "light".
    bind_fact<Theme>(ops, [](fw::Window& w) { return w.theme() == fw::Theme::Dark ? "dark" : "light"; });
    bind_on_window<StartDragging>(ops, [](fw::Responder& r, fw::Window& w, const std::string&, const auto&) {
        w.start_dragging();
        r.resolve_null();
    });
    bind_on_window<ToggleMaximize>(ops, [](fw::Responder& r, fw::Window& w, const std::string&, const auto&) {
        w.toggle_maximize();
        r.resolve_null();
    });
    bind_on_window<SetSize>(ops, [](fw::Responder& r, fw::Window& w, const std::string&, const SetSize& a) {
        // Either wrapper is accepted. Both width and height must be present and numeric, or the
        // call is rejected as a missing "value" argument.
        const Json* size = json_find(a.value, "Logical");
        if (!size) size = json_find(a.value, "Physical");
        if (!size || !json_find(*size, "width") || !json_find(*size, "height") ||
            !(*size)["width"].is_number() || !(*size)["height"].is_number())
            return r.reject(missing_arg("set_size", "value"));
        // Physical pixels are converted by dividing by the scale factor, then truncated:
        // {"Physical":{"width":1600,"height":900}} at 2.0 sets 800x450. A Logical size passes
        // through at 1.0.
        const double scale = json_find(a.value, "Physical") ? w.scale_factor() : 1.0;
        w.set_size({static_cast<int>((*size)["width"].get<double>() / scale),
                    static_cast<int>((*size)["height"].get<double>() / scale)});
        r.resolve_null();
    });
    // Answers in physical pixels: the window size times its scale factor, the inverse of
    // set_size's Physical case.
    const auto size = [](fw::Window& w) { return size_json(scaled(w.size(), w.scale_factor())); };
    bind_fact<InnerSize>(ops, size);
    // The outer size answers the same value as the inner size.
    bind_fact<OuterSize>(ops, size);
    const auto position = [](fw::Window& w) {
        auto p = w.position();
        double s = w.scale_factor();
        // Scaled and truncated like the size: (100, 50) at 1.5 gives (150, 75).
        return position_json({static_cast<int>(p.x * s), static_cast<int>(p.y * s)});
    };
    bind_fact<InnerPosition>(ops, position);
    // The outer position answers the same value as the inner position.
    bind_fact<OuterPosition>(ops, position);
    bind_fact<ScaleFactor>(ops, [](fw::Window& w) { return w.scale_factor(); });
    bind_fact<Title>(ops, [](fw::Window& w) { return w.title(); });
    bind_fact<IsVisible>(ops, [](fw::Window& w) { return w.is_visible(); });
    bind_fact<IsMaximized>(ops, [](fw::Window& w) { return w.is_maximized(); });
    bind_fact<IsMinimized>(ops, [](fw::Window& w) { return w.is_minimized(); });
    bind_fact<IsFullscreen>(ops, [](fw::Window& w) { return w.is_fullscreen(); });
    bind_fact<IsDecorated>(ops, [](fw::Window& w) { return w.has_decorations(); });
    bind_fact<IsFocused>(ops, [](fw::Window& w) { return w.is_focused(); });
    // As the window is configured.
    const auto yes = [](fw::Window&) { return true; };
    bind_fact<IsResizable>(ops, yes);
    bind_fact<IsMaximizable>(ops, yes);
    bind_fact<IsMinimizable>(ops, yes);
    bind_fact<IsClosable>(ops, yes);
    bind_fact<IsEnabled>(ops, yes);
    bind_fact<IsAlwaysOnTop>(ops, [](fw::Window&) { return false; });
    // The current, primary and point-based monitors all answer the same description, taken from
    // the window's own work area.
    bind_fact<CurrentMonitor>(ops, monitor_json);
    bind_fact<PrimaryMonitor>(ops, monitor_json);
    bind_fact<MonitorFromPoint>(ops, monitor_json);
    bind_fact<AvailableMonitors>(ops, [](fw::Window& w) {
        Json m = monitor_json(w);
        // A list of zero or one monitor, since monitor_json knows only the window's own work area.
        return m.is_null() ? Json::array() : Json::array({m});
    });
    return ops;
}

class WindowPlugin : public OperationsPlugin<WindowOperations> {
  public:
    // The operations are built and bound once, at construction; on_theme is moved into the
    // SetTheme body.
    explicit WindowPlugin(ThemeChosen on_theme) : OperationsPlugin(window_operations(std::move(on_theme))) {}
    std::string_view name() const override { return "window"; }
};

}  // namespace

// The only way out of this file: the plugin class itself stays in the anonymous namespace.
std::unique_ptr<fw::Plugin> make_window_plugin(ThemeChosen on_theme) {
    return std::make_unique<WindowPlugin>(std::move(on_theme));
}

}  // namespace vistrel::plugins
