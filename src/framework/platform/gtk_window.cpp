/*
 * Adapts a GTK window and its WebKit view to the framework's window operations: visibility, state,
 * geometry, title, theme, background colour and event listeners. Most methods check the window
 * pointer first and then do nothing or return a neutral value (false, empty, 1.0, a default Point
 * or Size). The background colour is picked from the light or dark string by theme() and applied
 * to the view, to a CSS provider on the window, and to the GdkWindow once it exists. set_theme
 * changes the toolkit's dark preference and then reapplies that colour. Listeners are kept by
 * integer id, and notify calls each of them.
 */
#include "framework/platform/gtk_window.hpp"

namespace vistrel::fw {

GtkWin::GtkWin(std::string label, GtkWindow* window, WebKitWebView* view, std::string background_light,
               std::string background_dark)
    : m_label(std::move(label)),
      m_window(window),
      m_view(view),
      m_background_light(std::move(background_light)),
      m_background_dark(std::move(background_dark)) {
    // Runs at construction, so a window that is not yet realized gets its colour later through the
    // realize handler this call installs.
    apply_background();
}

GtkWin::~GtkWin() {
    // Releases only the provider that apply_background created; the window and view pointers are
    // not released here.
    if (m_background_css) g_object_unref(m_background_css);
}

void GtkWin::apply_background() {
    // Returns early if there is no window, the chosen string is empty, or gdk_rgba_parse rejects
    // it: "#1e1e1e" goes on, while "" stops before anything is touched.
    const std::string& colour = theme() == Theme::Dark ? m_background_dark : m_background_light;
    GdkRGBA rgba;
    if (!m_window || colour.empty() || !gdk_rgba_parse(&rgba, colour.c_str())) return;
    // The view paints this until the page's first frame; the window shows it around and under
    // the view before that (without it, a new window is black or the toolkit's grey).
    if (m_view) webkit_web_view_set_background_color(m_view, &rgba);
    // The provider is created and attached once, at application priority so it wins over the
    // theme's window background; later calls only reload its text.
    if (!m_background_css) {
        m_background_css = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(m_window)),
                                       GTK_STYLE_PROVIDER(m_background_css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    // Loading style data, even the same, restyles and redraws the whole window.
    std::string css = "window { background-color: " + colour + "; }";
    // Comparing with the last loaded text skips the full restyle when only the theme was re-read
    // and the colour is the same.
    if (css != m_background_css_text) {
        gtk_css_provider_load_from_data(m_background_css, css.c_str(), -1, nullptr);
        m_background_css_text = std::move(css);
    }
    // The display server fills a new window with its own background before the toolkit draws
    // the first frame: black, unless the window has one.
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(m_window))) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_set_background_rgba(gw, &rgba);
        G_GNUC_END_IGNORE_DEPRECATIONS
    } else if (!m_realize_handler) {
        m_realize_handler = g_signal_connect_after(
            m_window, "realize",
            G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<GtkWin*>(self)->apply_background(); }),
            this);
    }
}

// Every method tolerates a destroyed window: callers hold on to Window pointers across events.
#define VISTREL_NEED_WINDOW(...) \
    if (!m_window) return __VA_ARGS__

void GtkWin::show() {
    VISTREL_NEED_WINDOW();
    gtk_widget_show(GTK_WIDGET(m_window));
}
void GtkWin::hide() {
    VISTREL_NEED_WINDOW();
    gtk_widget_hide(GTK_WIDGET(m_window));
}
void GtkWin::unminimize() {
    VISTREL_NEED_WINDOW();
    gtk_window_deiconify(m_window);
}
void GtkWin::minimize() {
    VISTREL_NEED_WINDOW();
    gtk_window_iconify(m_window);
}
void GtkWin::set_focus() {
    VISTREL_NEED_WINDOW();
    gtk_window_present(m_window);
}
void GtkWin::maximize() {
    VISTREL_NEED_WINDOW();
    gtk_window_maximize(m_window);
}
void GtkWin::unmaximize() {
    VISTREL_NEED_WINDOW();
    gtk_window_unmaximize(m_window);
}
void GtkWin::toggle_maximize() {
    // With no window, is_maximized is false and maximize returns at once, so this is a no-op.
    if (is_maximized()) {
        unmaximize();
    } else {
        maximize();
    }
}
void GtkWin::set_fullscreen(bool on) {
    VISTREL_NEED_WINDOW();
    if (on) {
        gtk_window_fullscreen(m_window);
    } else {
        gtk_window_unfullscreen(m_window);
    }
}
void GtkWin::set_decorations(bool on) {
    VISTREL_NEED_WINDOW();
    gtk_window_set_decorated(m_window, on);
}
void GtkWin::set_title(std::string_view title) {
    VISTREL_NEED_WINDOW();
    gtk_window_set_title(m_window, std::string(title).c_str());
}
void GtkWin::set_theme(Theme theme) {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean dark = FALSE;
    // The current preference is read first so that the comparison below can skip a redundant set.
    if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    // Setting the preference at all, even to what it is, makes the toolkit load its whole theme
    // again on this thread: at a start, while the page waits for its first modules.
    if (settings && (dark != FALSE) != (theme == Theme::Dark))
        g_object_set(settings, "gtk-application-prefer-dark-theme", theme == Theme::Dark, nullptr);
    apply_background();
}
void GtkWin::start_dragging() {
    VISTREL_NEED_WINDOW();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // Does nothing unless display, seat and pointer are all found; the drag starts with button 1
    // at the pointer's current screen position.
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(m_window, 1, x, y, gtk_get_current_event_time());
}
void GtkWin::close() {
    VISTREL_NEED_WINDOW();
    gtk_window_close(m_window);
}
GdkWindowState GtkWin::gdk_state() const {
    GdkWindow* gw = m_window ? gtk_widget_get_window(GTK_WIDGET(m_window)) : nullptr;
    // An unrealized window reports an empty state, so is_minimized and is_fullscreen return false
    // until it is realized.
    return gw ? gdk_window_get_state(gw) : GdkWindowState(0);
}
bool GtkWin::is_visible() const { return m_window && gtk_widget_get_visible(GTK_WIDGET(m_window)); }
bool GtkWin::is_maximized() const { return m_window && gtk_window_is_maximized(m_window); }
bool GtkWin::is_minimized() const { return gdk_state() & GDK_WINDOW_STATE_ICONIFIED; }
bool GtkWin::is_fullscreen() const { return gdk_state() & GDK_WINDOW_STATE_FULLSCREEN; }
bool GtkWin::has_decorations() const { return m_window && gtk_window_get_decorated(m_window); }
bool GtkWin::is_focused() const { return m_window && gtk_window_is_active(m_window); }
std::string GtkWin::title() const {
    const char* t = m_window ? gtk_window_get_title(m_window) : nullptr;
    // A missing title becomes an empty string rather than a null pointer.
    return t ? t : "";
}
Theme GtkWin::theme() const {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    if (settings)
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
                     nullptr);
    // A theme whose name marks it dark ("Adwaita-dark") draws dark without the preference.
    bool dark = prefer_dark || (name && (g_str_has_suffix(name, "-dark") || g_str_has_suffix(name, ":dark")));
    // The theme name arrives as an allocated copy, so it is freed here whether or not it was used.
    g_free(name);
    return dark ? Theme::Dark : Theme::Light;
}
double GtkWin::scale_factor() const {
    // GTK's scale is an integer such as 2; it is widened to double, with 1.0 when there is no
    // window.
    return m_window ? gtk_widget_get_scale_factor(GTK_WIDGET(m_window)) : 1.0;
}
Point GtkWin::position() const {
    Point p;
    if (m_window) gtk_window_get_position(m_window, &p.x, &p.y);
    return p;
}
Size GtkWin::size() const {
    Size s;
    if (m_window) gtk_window_get_size(m_window, &s.width, &s.height);
    return s;
}
void GtkWin::set_position(Point p) {
    VISTREL_NEED_WINDOW();
    gtk_window_move(m_window, p.x, p.y);
}
void GtkWin::set_size(Size s) {
    VISTREL_NEED_WINDOW();
    gtk_window_resize(m_window, s.width, s.height);
}
void GtkWin::center() {
    // Does nothing when no monitor work area can be found.
    auto area = monitor_work_area();
    if (!area) return;
    Size s = size();
    // Integer halves of the free space: a 1920x1080 work area at (0,0) and an 800x600 window give
    // (560,240); a window larger than the area gets a negative offset.
    set_position({area->x + (area->width - s.width) / 2, area->y + (area->height - s.height) / 2});
}
std::optional<Rect> GtkWin::monitor_work_area() const {
    if (!m_window) return std::nullopt;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    if (!display) return std::nullopt;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(m_window));
    // Monitors are tried in order: the one holding the realized window, then the primary, then the
    // first on the display; if none exists the result is nullopt.
    GdkMonitor* monitor = gw ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    return Rect{r.x, r.y, r.width, r.height};
}
int GtkWin::add_listener(std::function<void(const WindowEvent&)> listener) {
    // Ids come from a counter that only increases, so a removed id is not handed out again by the
    // next calls.
    int id = m_next_listener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}
// Erasing an id that is absent or already removed leaves the listeners unchanged.
void GtkWin::remove_listener(int id) { m_listeners.erase(id); }

void GtkWin::notify(const WindowEvent& event) {
    // Copy: a listener may remove itself.
    auto listeners = m_listeners;
    for (auto& [id, fn] : listeners) fn(event);
}

}  // namespace vistrel::fw
