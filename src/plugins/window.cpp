// "window": what the page may ask of its window — its theme, dragging and the maximize toggle
// of drag regions, its size, and read-only facts. Every other window change is not granted.
#include "framework/core/window.hpp"

#include "framework/core/app_handle.hpp"
#include "framework/core/plugin.hpp"
#include "plugins/plugin_args.hpp"
#include "plugins/plugins.hpp"

namespace vistrel::plugins {

namespace {

Json position_json(fw::Point p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(fw::Size s) { return Json{{"width", s.width}, {"height", s.height}}; }

class WindowPlugin : public fw::Plugin {
  public:
    explicit WindowPlugin(ThemeChosen on_theme) : m_on_theme(std::move(on_theme)) {}
    std::string_view name() const override { return "window"; }

    bool handle(std::string_view command, fw::Invocation& inv, const fw::Scopes&) override {
        const Json& args = args_of(inv);
        auto& r = *inv.responder;
        if (command == "get_all_windows") {
            r.resolve(Json::array({"main"}));
            return true;
        }
        if (command == "activity_name" || command == "scene_identifier") {
            r.reject("not supported on this platform");
            return true;
        }
        std::string label = string_arg(args, "label").value_or(inv.window_label);
        fw::Window* w = inv.app->window(label);
        if (!w) {
            r.reject("window not found");
            return true;
        }
        if (command == "set_theme") {
            auto value = string_arg(args, "value");
            fw::Theme theme = !value             ? fw::Theme::System
                              : *value == "dark" ? fw::Theme::Dark
                                                 : fw::Theme::Light;
            if (value && *value != "dark" && *value != "light") {
                r.reject("unknown theme `" + *value + "`");
                return true;
            }
            w->set_theme(theme);
            if (m_on_theme) m_on_theme(label, theme);
            r.resolve_null();
        } else if (command == "theme") {
            r.resolve(w->theme() == fw::Theme::Dark ? "dark" : "light");
        } else if (command == "start_dragging") {
            w->start_dragging();
            r.resolve_null();
        } else if (command == "internal_toggle_maximize") {
            w->toggle_maximize();
            r.resolve_null();
        } else if (command == "set_size") {
            const Json* value = json_find(args, "value");
            const Json* size = value ? json_find(*value, "Logical") : nullptr;
            if (!size && value) size = json_find(*value, "Physical");
            if (!size || !json_find(*size, "width") || !json_find(*size, "height") ||
                !(*size)["width"].is_number() || !(*size)["height"].is_number()) {
                r.reject(missing_arg("set_size", "value"));
                return true;
            }
            double scale = json_find(*value, "Physical") ? w->scale_factor() : 1.0;
            w->set_size({static_cast<int>((*size)["width"].get<double>() / scale),
                         static_cast<int>((*size)["height"].get<double>() / scale)});
            r.resolve_null();
        } else if (command == "inner_size" || command == "outer_size") {
            r.resolve(size_json(scaled(w->size(), w->scale_factor())));
        } else if (command == "inner_position" || command == "outer_position") {
            auto p = w->position();
            double s = w->scale_factor();
            r.resolve(position_json({static_cast<int>(p.x * s), static_cast<int>(p.y * s)}));
        } else if (command == "scale_factor") {
            r.resolve(w->scale_factor());
        } else if (command == "title") {
            r.resolve(w->title());
        } else if (command == "is_visible") {
            r.resolve(w->is_visible());
        } else if (command == "is_maximized") {
            r.resolve(w->is_maximized());
        } else if (command == "is_minimized") {
            r.resolve(w->is_minimized());
        } else if (command == "is_fullscreen") {
            r.resolve(w->is_fullscreen());
        } else if (command == "is_decorated") {
            r.resolve(w->has_decorations());
        } else if (command == "is_focused") {
            r.resolve(w->is_focused());
        } else if (command == "is_resizable" || command == "is_maximizable" || command == "is_minimizable" ||
                   command == "is_closable" || command == "is_enabled") {
            r.resolve(true);  // as the window is configured
        } else if (command == "is_always_on_top") {
            r.resolve(false);
        } else if (command == "current_monitor" || command == "primary_monitor" ||
                   command == "monitor_from_point") {
            r.resolve(monitor_json(*w));
        } else if (command == "available_monitors") {
            Json m = monitor_json(*w);
            r.resolve(m.is_null() ? Json::array() : Json::array({m}));
        } else if (command == "cursor_position") {
            r.reject("not supported on this platform");
        } else {
            return false;
        }
        return true;
    }

  private:
    static fw::Size scaled(fw::Size s, double f) {
        return {static_cast<int>(s.width * f), static_cast<int>(s.height * f)};
    }
    static Json monitor_json(const fw::Window& w) {
        auto area = w.monitor_work_area();
        if (!area) return nullptr;
        double f = w.scale_factor();
        Json m = Json::object();
        m["name"] = nullptr;
        m["size"] = Json{{"width", static_cast<int>(area->width * f)},
                         {"height", static_cast<int>(area->height * f)}};
        m["position"] = Json{{"x", static_cast<int>(area->x * f)}, {"y", static_cast<int>(area->y * f)}};
        m["workArea"] = Json{{"position", m["position"]}, {"size", m["size"]}};
        m["scaleFactor"] = f;
        return m;
    }

    ThemeChosen m_on_theme;
};

}  // namespace

std::unique_ptr<fw::Plugin> make_window_plugin(ThemeChosen on_theme) {
    return std::make_unique<WindowPlugin>(std::move(on_theme));
}

}  // namespace vistrel::plugins
