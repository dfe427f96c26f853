// A real window with a real WebKitGTK view, started in the theme named on the command line with
// a background colour for each theme: from the moment the window maps until the page has painted
// (a page that paints nothing of its own), every sample of the screen under the window is the
// colour of that theme, never black or the toolkit's grey; and a theme set later repaints it.
//   window_paint_app system|light|dark        exits 0 when every check passed
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/core/app_handle.hpp"
#include "framework/core/window.hpp"
#include "framework/platform/application.hpp"

namespace {
using namespace vistrel;

constexpr const char* light_background = "#f7f7f8";
constexpr const char* dark_background = "#15171b";

const char* page_html =
    "<!doctype html><html><head><meta charset='utf-8'><title>paint check</title></head>"
    "<body><script src='/paint.js'></script></body></html>";
// Two frames after the load: the page's first paint is on the screen.
const char* script_source =
    "addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => window.__VISTREL__.invoke('painted'))));";

struct Check {
    fw::AppHandle* app = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string expected;  // "r,g,b"
    std::string later;     // the colour after the theme changes
    fw::Theme later_theme = fw::Theme::Dark;
    std::vector<std::string> seen;  // distinct colours, in the order they were first seen
    int samples_after_paint = -1;   // counts down once the page has painted
    int failures = 0;
} check;

std::string rgb_of(const char* css) {
    GdkRGBA c;
    gdk_rgba_parse(&c, css);
    return std::to_string(int(c.red * 255 + 0.5)) + "," + std::to_string(int(c.green * 255 + 0.5)) + "," +
           std::to_string(int(c.blue * 255 + 0.5));
}

// The screen's pixel in the middle of the window's content.
std::string sample() {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(check.window));
    int x = 0, y = 0;
    gdk_window_get_origin(gw, &x, &y);
    GdkPixbuf* pb =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x + gdk_window_get_width(gw) / 2,
                                   y + gdk_window_get_height(gw) / 2, 1, 1);
    if (!pb) return "none";
    const guchar* p = gdk_pixbuf_get_pixels(pb);
    std::string out = std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    g_object_unref(pb);
    return out;
}

std::string view_background() {
    GdkRGBA c;
    webkit_web_view_get_background_color(check.view, &c);
    return std::to_string(int(c.red * 255 + 0.5)) + "," + std::to_string(int(c.green * 255 + 0.5)) + "," +
           std::to_string(int(c.blue * 255 + 0.5));
}

void expect(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) ++check.failures;
}

gboolean after_theme_change(gpointer) {
    static int waited = 0;
    if (sample() != check.later && ++waited < 2000) return G_SOURCE_CONTINUE;
    expect(sample() == check.later, "a theme set later repaints the window: " + sample());
    expect(view_background() == check.later, "and the view's background: " + view_background());
    check.app->request_exit(check.failures == 0 ? 0 : 1);
    return G_SOURCE_REMOVE;
}

gboolean take_sample(gpointer) {
    std::string now = sample();
    if (check.seen.empty() || check.seen.back() != now) check.seen.push_back(now);
    if (check.samples_after_paint < 0 || --check.samples_after_paint > 0) return G_SOURCE_CONTINUE;
    std::string all;
    for (const auto& c : check.seen) all += " " + c;
    expect(check.seen == std::vector<std::string>{check.expected},
           "from the map to after the first paint the window shows " + check.expected + " only:" + all);
    check.app->window("main")->set_theme(check.later_theme);
    g_timeout_add(5, after_theme_change, nullptr);
    return G_SOURCE_REMOVE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
    expect(view_background() == check.expected,
           "the view's background before the page: " + view_background());
    g_timeout_add(5, take_sample, nullptr);
    return FALSE;
}

fw::AssetResponse serve_asset(std::string_view uri) {
    fw::AssetResponse r;
    std::string text = uri.ends_with("/paint.js") ? script_source : page_html;
    r.body.assign(text.begin(), text.end());
    r.headers.emplace_back("Content-Type", uri.ends_with(".js") ? "text/javascript" : "text/html");
    r.headers.emplace_back(
        "Content-Security-Policy",
        "default-src 'self'; script-src 'self'; connect-src 'self' ipc: http://ipc.localhost");
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string theme = argc > 1 ? argv[1] : "system";
    fw::WindowOptions window{
        .label = "main", .url = "index.html", .title = "paint check", .width = 640, .height = 480};
    window.background_light = light_background;
    window.background_dark = dark_background;
    window.theme = theme == "dark"    ? fw::Theme::Dark
                   : theme == "light" ? fw::Theme::Light
                                      : fw::Theme::System;
    // The display's theme is the toolkit's light default.
    check.expected = rgb_of(theme == "dark" ? dark_background : light_background);
    check.later_theme = theme == "dark" ? fw::Theme::Light : fw::Theme::Dark;
    check.later = rgb_of(theme == "dark" ? light_background : dark_background);

    fw::AppBuilder builder;
    builder.setup([](fw::AppHandle& app) -> std::expected<void, std::string> {
        check.app = &app;
        check.window = GTK_WINDOW(app.window("main")->native_handle());
        check.view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(check.window)));
        g_signal_connect(check.window, "map-event", G_CALLBACK(on_map), nullptr);
        return {};
    });
    builder.invoke_handler([](fw::Invocation& inv) {
        if (inv.command != "painted") return false;
        check.samples_after_paint = 20;
        inv.responder->resolve_null();
        return true;
    });
    fw::AppOptions options;
    options.origin = "vistrel://localhost";
    options.windows.push_back(window);
    options.serve_asset = serve_asset;
    options.admit = [](std::string_view, std::string_view) { return std::optional<fw::Scopes>(); };
    options.argv = {"window_paint_app"};
    auto status = fw::run_application(std::move(builder), std::move(options));
    return status ? *status : 2;
}
