// Core plugins that are granted to the window but that the page does not use: they answer
// honestly, doing what can be done here and saying so where it cannot.
#include <filesystem>

#include "framework/core/app_handle.hpp"
#include "framework/core/plugin.hpp"
#include "framework/core/resources.hpp"
#include "framework/core/window.hpp"
#include "plugins/operations.hpp"
#include "plugins/plugins.hpp"

namespace vistrel::plugins {

namespace {

constexpr std::string_view unsupported = "not supported on this platform";
namespace fs = std::filesystem;

class PathPlugin : public fw::Plugin {
  public:
    std::string_view name() const override { return "path"; }
    bool handle(std::string_view command, fw::Invocation& inv, const fw::Scopes&) override {
        const Json& args = args_of(inv);
        auto& r = *inv.responder;
        auto path = string_arg(args, "path");
        auto need_path = [&]() {
            if (!path) r.reject(missing_arg(command, "path"));
            return path.has_value();
        };
        if (command == "basename") {
            if (!need_path()) return true;
            std::string base = fs::path(*path).filename().string();
            if (auto ext = string_arg(args, "ext"); ext && base.ends_with(*ext))
                base.resize(base.size() - ext->size());
            r.resolve(base);
        } else if (command == "dirname") {
            if (!need_path()) return true;
            r.resolve(fs::path(*path).parent_path().string());
        } else if (command == "extname") {
            if (!need_path()) return true;
            std::string ext = fs::path(*path).extension().string();
            if (ext.empty()) return r.reject("the path has no extension"), true;
            r.resolve(ext.substr(1));
        } else if (command == "is_absolute") {
            if (!need_path()) return true;
            r.resolve(fs::path(*path).is_absolute());
        } else if (command == "normalize") {
            if (!need_path()) return true;
            r.resolve(fs::path(*path).lexically_normal().string());
        } else if (command == "join" || command == "resolve") {
            const Json* paths = json_find(args, "paths");
            if (!paths || !paths->is_array()) return r.reject(missing_arg(command, "paths")), true;
            fs::path joined = command == "resolve" ? fs::current_path() : fs::path();
            for (const auto& p : *paths) {
                if (p.is_string()) joined /= p.get<std::string>();
            }
            r.resolve(joined.lexically_normal().string());
        } else if (command == "resolve_directory") {
            r.reject(std::string(unsupported));
        } else {
            return false;
        }
        return true;
    }
};

class ImageResource : public fw::Resource {
  public:
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
};

class ImagePlugin : public fw::Plugin {
  public:
    std::string_view name() const override { return "image"; }
    bool handle(std::string_view command, fw::Invocation& inv, const fw::Scopes&) override {
        const Json& args = args_of(inv);
        auto& r = *inv.responder;
        if (command == "new") {
            auto width = u64_arg(args, "width"), height = u64_arg(args, "height");
            const Json* rgba = json_find(args, "rgba");
            if (!width || !height || !rgba || !rgba->is_array() || rgba->size() != *width * *height * 4) {
                r.reject("invalid image: rgba must hold width x height x 4 bytes");
                return true;
            }
            auto image = std::make_shared<ImageResource>();
            image->width = static_cast<std::uint32_t>(*width);
            image->height = static_cast<std::uint32_t>(*height);
            for (const auto& b : *rgba) image->rgba.push_back(b.is_number() ? b.get<std::uint8_t>() : 0);
            r.resolve(inv.app->resources().add(image));
        } else if (command == "rgba" || command == "size") {
            auto rid = u64_arg(args, "rid");
            auto image =
                rid ? inv.app->resources().get<ImageResource>(static_cast<std::uint32_t>(*rid)) : nullptr;
            if (!image) return r.reject("invalid image id"), true;
            if (command == "size") {
                r.resolve(Json{{"width", image->width}, {"height", image->height}});
            } else {
                r.resolve_bytes(image->rgba);
            }
        } else if (command == "from_bytes" || command == "from_path") {
            r.reject("decoding images is not supported on this platform");
        } else {
            return false;
        }
        return true;
    }
};

class WebviewPlugin : public fw::Plugin {
  public:
    std::string_view name() const override { return "webview"; }
    bool handle(std::string_view command, fw::Invocation& inv, const fw::Scopes&) override {
        auto& r = *inv.responder;
        if (command == "get_all_webviews") {
            r.resolve(Json::array({Json{{"label", "main"}, {"windowLabel", "main"}}}));
            return true;
        }
        fw::Window* w = inv.app->window("main");
        if (command == "webview_position") {
            if (!w) return r.reject("window not found"), true;
            r.resolve(Json{{"x", 0}, {"y", 0}});  // the webview fills its window
        } else if (command == "webview_size") {
            if (!w) return r.reject("window not found"), true;
            auto s = w->size();
            double f = w->scale_factor();
            r.resolve(
                Json{{"width", static_cast<int>(s.width * f)}, {"height", static_cast<int>(s.height * f)}});
        } else if (command == "internal_toggle_devtools") {
            r.reject("developer tools are not part of this build");
        } else {
            return false;
        }
        return true;
    }
};

// The tray icon belongs to the application: its menu and tooltip follow the commands
// set_tray_items and set_attention_count, so the page cannot build a tray of its own.
class TrayPlugin : public fw::Plugin {
  public:
    std::string_view name() const override { return "tray"; }
    bool handle(std::string_view command, fw::Invocation& inv, const fw::Scopes&) override {
        static constexpr std::string_view known[] = {"get_by_id",
                                                     "new",
                                                     "remove_by_id",
                                                     "set_icon",
                                                     "set_icon_as_template",
                                                     "set_icon_with_as_template",
                                                     "set_menu",
                                                     "set_show_menu_on_left_click",
                                                     "set_temp_dir_path",
                                                     "set_title",
                                                     "set_tooltip",
                                                     "set_visible"};
        for (auto k : known) {
            if (k == command) {
                inv.responder->reject("the tray icon is managed by the application; use set_tray_items");
                return true;
            }
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<fw::Plugin> make_path_plugin() { return std::make_unique<PathPlugin>(); }
std::unique_ptr<fw::Plugin> make_image_plugin() { return std::make_unique<ImagePlugin>(); }
std::unique_ptr<fw::Plugin> make_webview_plugin() { return std::make_unique<WebviewPlugin>(); }
std::unique_ptr<fw::Plugin> make_tray_plugin() { return std::make_unique<TrayPlugin>(); }

}  // namespace vistrel::plugins
