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

namespace fs = std::filesystem;

// An operation without arguments, named N.
template <OpName N>
struct Plain {
    static constexpr std::string_view name = N.view();
};

// --- path

// An operation on one path, N; `ext` is read by "basename" alone.
template <OpName N>
struct OnPath {
    static constexpr std::string_view name = N.view();
    std::optional<std::string> path;
    static constexpr auto args() { return std::tuple{op_arg("path", &OnPath::path)}; }
};

struct Basename {
    static constexpr std::string_view name = "basename";
    // `ext` is cut only when the file name ends with it exactly. For "a/report.txt", ".txt" gives
    // "report", "txt" gives "report.", and ".md" leaves the name unchanged.
    std::optional<std::string> path, ext;
    static constexpr auto args() {
        return std::tuple{op_arg("path", &Basename::path), op_arg("ext", &Basename::ext)};
    }
};

// Joins `paths`: "join" as they are, "resolve" from the current folder.
template <OpName N>
struct OnPaths {
    static constexpr std::string_view name = N.view();
    Json paths;
    static constexpr auto args() { return std::tuple{op_arg("paths", &OnPaths::paths)}; }
};

using Dirname = OnPath<"dirname">;
using Extname = OnPath<"extname">;
using IsAbsolute = OnPath<"is_absolute">;
using Normalize = OnPath<"normalize">;
using Join = OnPaths<"join">;
using Resolve = OnPaths<"resolve">;
// The platform's named folders have no body: not on this platform.
using ResolveDirectory = Plain<"resolve_directory">;

using PathOperations =
    Operations<Basename, Dirname, Extname, IsAbsolute, Normalize, Join, Resolve, ResolveDirectory>;

// Binds a body that takes the operation's `path`; a call without one is refused.
template <class Op, class F>
void bind_on_path(PathOperations& ops, F body) {
    ops.bind<Op>([body = std::move(body)](fw::Invocation& inv, const Op& a) {
        // The rejection names the operation and the missing argument, so it differs between
        // operations.
        if (!a.path) return inv.responder->reject(missing_arg(Op::name, "path"));
        body(*inv.responder, fs::path(*a.path), a);
    });
}

// `start` supplies the base path: empty for "join", the process's current folder for "resolve".
// Entries that are not strings are skipped. Appending an absolute path with /= replaces everything
// before it. The result is normalised lexically, so ["a", "..", "b"] joins to "b", and no file is
// checked.
template <class Op>
void bind_join(PathOperations& ops, fs::path (*start)()) {
    ops.bind<Op>([start](fw::Invocation& inv, const Op& a) {
        const Json& paths = a.paths;
        if (!paths.is_array()) return inv.responder->reject(missing_arg(Op::name, "paths"));
        fs::path joined = start();
        for (const auto& p : paths) {
            if (p.is_string()) joined /= p.get<std::string>();
        }
        inv.responder->resolve(joined.lexically_normal().string());
    });
}

PathOperations path_operations() {
    PathOperations ops;
    bind_on_path<Basename>(ops, [](fw::Responder& r, const fs::path& path, const Basename& a) {
        std::string base = path.filename().string();
        if (a.ext && base.ends_with(*a.ext)) base.resize(base.size() - a.ext->size());
        r.resolve(base);
    });
    bind_on_path<Dirname>(ops, [](fw::Responder& r, const fs::path& path, const auto&) {
        // "a/b.txt" gives "a"; a bare file name gives an empty string.
        r.resolve(path.parent_path().string());
    });
    bind_on_path<Extname>(ops, [](fw::Responder& r, const fs::path& path, const auto&) {
        // std::filesystem includes the dot, which substr(1) removes: "archive.tar.gz" gives "gz".
        // A dotfile such as ".bashrc" has no extension and is rejected.
        std::string ext = path.extension().string();
        if (ext.empty()) return r.reject("the path has no extension");
        r.resolve(ext.substr(1));
    });
    bind_on_path<IsAbsolute>(
        ops, [](fw::Responder& r, const fs::path& path, const auto&) { r.resolve(path.is_absolute()); });
    bind_on_path<Normalize>(ops, [](fw::Responder& r, const fs::path& path, const auto&) {
        // Purely textual: "a/./b/../c" gives "a/c", and links are not followed.
        r.resolve(path.lexically_normal().string());
    });
    bind_join<Join>(ops, [] { return fs::path(); });
    bind_join<Resolve>(ops, [] { return fs::current_path(); });
    return ops;
}

class PathPlugin : public OperationsPlugin<PathOperations> {
  public:
    PathPlugin() : OperationsPlugin(path_operations()) {}
    std::string_view name() const override { return "path"; }
};

// --- image

class ImageResource : public fw::Resource {
  public:
    // Four bytes per pixel, width × height × 4 in all, as "new" checks.
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
};

struct NewImage {
    static constexpr std::string_view name = "new";
    std::optional<std::uint64_t> width, height;
    Json rgba;
    static constexpr auto args() {
        return std::tuple{op_arg("width", &NewImage::width), op_arg("height", &NewImage::height),
                          op_arg("rgba", &NewImage::rgba)};
    }
};

// A question about an image made with "new".
template <OpName N>
struct OnImage {
    static constexpr std::string_view name = N.view();
    std::optional<std::uint64_t> rid;
    static constexpr auto args() { return std::tuple{op_arg("rid", &OnImage::rid)}; }
};

using Rgba = OnImage<"rgba">;
using Size = OnImage<"size">;
using FromBytes = Plain<"from_bytes">;
using FromPath = Plain<"from_path">;

using ImageOperations = Operations<NewImage, Rgba, Size, FromBytes, FromPath>;

template <class Op, class F>
void bind_on_image(ImageOperations& ops, F body) {
    ops.bind<Op>([body = std::move(body)](fw::Invocation& inv, const Op& a) {
        auto image =
            a.rid ? inv.app->resources().get<ImageResource>(static_cast<std::uint32_t>(*a.rid)) : nullptr;
        if (!image) return inv.responder->reject("invalid image id");
        // Bodies only read the image and reply, so they get the responder and a const image.
        body(*inv.responder, *image);
    });
}

ImageOperations image_operations() {
    ImageOperations ops;
    ops.bind<NewImage>([](fw::Invocation& inv, const NewImage& a) {
        // Width 2 and height 3 need exactly 24 elements; any other count, or a missing size, is
        // rejected before anything is stored.
        if (!a.width || !a.height || !a.rgba.is_array() || a.rgba.size() != *a.width * *a.height * 4)
            return inv.responder->reject("invalid image: rgba must hold width x height x 4 bytes");
        auto image = std::make_shared<ImageResource>();
        image->width = static_cast<std::uint32_t>(*a.width);
        image->height = static_cast<std::uint32_t>(*a.height);
        // Elements that are not numbers are stored as 0 rather than failing the call.
        for (const auto& b : a.rgba) image->rgba.push_back(b.is_number() ? b.get<std::uint8_t>() : 0);
        inv.responder->resolve(inv.app->resources().add(image));
    });
    bind_on_image<Size>(ops, [](fw::Responder& r, const ImageResource& image) {
        r.resolve(Json{{"width", image.width}, {"height", image.height}});
    });
    bind_on_image<Rgba>(ops,
                        [](fw::Responder& r, const ImageResource& image) { r.resolve_bytes(image.rgba); });
    // A generic lambda, so the same rejecting body fits both argument-less operations.
    const auto no_decoding = [](fw::Invocation& inv, const auto&) {
        inv.responder->reject("decoding images is not supported on this platform");
    };
    ops.bind<FromBytes>(no_decoding);
    ops.bind<FromPath>(no_decoding);
    return ops;
}

class ImagePlugin : public OperationsPlugin<ImageOperations> {
  public:
    ImagePlugin() : OperationsPlugin(image_operations()) {}
    std::string_view name() const override { return "image"; }
};

// --- webview

using GetAllWebviews = Plain<"get_all_webviews">;
using WebviewPosition = Plain<"webview_position">;
using WebviewSize = Plain<"webview_size">;
using ToggleDevtools = Plain<"internal_toggle_devtools">;

using WebviewOperations = Operations<GetAllWebviews, WebviewPosition, WebviewSize, ToggleDevtools>;

// Binds a body on the one window, whose webview fills it.
template <class Op, class F>
void bind_on_main(WebviewOperations& ops, F body) {
    ops.bind<Op>([body = std::move(body)](fw::Invocation& inv, const Op&) {
        // Always looks up the window labelled "main", whatever window made the call.
        fw::Window* w = inv.app->window("main");
        if (!w) return inv.responder->reject("window not found");
        body(*inv.responder, *w);
    });
}

WebviewOperations webview_operations() {
    WebviewOperations ops;
    ops.bind<GetAllWebviews>([](fw::Invocation& inv, const GetAllWebviews&) {
        inv.responder->resolve(Json::array({Json{{"label", "main"}, {"windowLabel", "main"}}}));
    });
    bind_on_main<WebviewPosition>(ops, [](fw::Responder& r, fw::Window&) {
        // The webview fills the window, so its offset inside it is always 0, 0.
        r.resolve(Json{{"x", 0}, {"y", 0}});
    });
    bind_on_main<WebviewSize>(ops, [](fw::Responder& r, fw::Window& w) {
        auto s = w.size();
        double f = w.scale_factor();
        // Reports physical pixels: the window size times the scale factor, truncated. An 800 × 600
        // window at 1.25 gives 1000 × 750, and a width of 333 at 1.5 gives 499.
        r.resolve(Json{{"width", static_cast<int>(s.width * f)}, {"height", static_cast<int>(s.height * f)}});
    });
    ops.bind<ToggleDevtools>([](fw::Invocation& inv, const ToggleDevtools&) {
        inv.responder->reject("developer tools are not part of this build");
    });
    return ops;
}

class WebviewPlugin : public OperationsPlugin<WebviewOperations> {
  public:
    WebviewPlugin() : OperationsPlugin(webview_operations()) {}
    std::string_view name() const override { return "webview"; }
};

// --- tray

using TrayOperations =
    Operations<Plain<"get_by_id">, Plain<"new">, Plain<"remove_by_id">, Plain<"set_icon">,
               Plain<"set_icon_as_template">, Plain<"set_icon_with_as_template">, Plain<"set_menu">,
               Plain<"set_show_menu_on_left_click">, Plain<"set_temp_dir_path">, Plain<"set_title">,
               Plain<"set_tooltip">, Plain<"set_visible">>;

// A fold expression binds one rejecting body to each operation in the pack, so every tray command
// fails with the same message.
template <class... Ops>
void bind_managed(Operations<Ops...>& ops) {
    (ops.template bind<Ops>([](fw::Invocation& inv, const Ops&) {
        inv.responder->reject("the tray icon is managed by the application; use set_tray_items");
    }),
     ...);
}

TrayOperations tray_operations() {
    TrayOperations ops;
    // The template deduces the operation pack from TrayOperations, so all twelve operations are
    // bound.
    bind_managed(ops);
    return ops;
}

// The tray icon belongs to the application: its menu and tooltip follow the commands
// set_tray_items and set_attention_count, so the page cannot build a tray of its own.
class TrayPlugin : public OperationsPlugin<TrayOperations> {
  public:
    TrayPlugin() : OperationsPlugin(tray_operations()) {}
    std::string_view name() const override { return "tray"; }
};

}  // namespace

// Each factory returns a new plugin with its operations already bound; these plugins keep no state
// between calls except the resources they add to the app.
std::unique_ptr<fw::Plugin> make_path_plugin() { return std::make_unique<PathPlugin>(); }
std::unique_ptr<fw::Plugin> make_image_plugin() { return std::make_unique<ImagePlugin>(); }
std::unique_ptr<fw::Plugin> make_webview_plugin() { return std::make_unique<WebviewPlugin>(); }
std::unique_ptr<fw::Plugin> make_tray_plugin() { return std::make_unique<TrayPlugin>(); }

}  // namespace vistrel::plugins
