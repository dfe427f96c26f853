/*
 * Adapts a GTK top-level window and the WebKit web view inside it to the framework's Window
 * interface, so the framework drives it through the overrides declared here. Besides the two
 * widget pointers, it keeps a label, the light and dark background colours with a cached CSS
 * provider for them, a realize signal handler id, and the event listeners keyed by integer id.
 */
#pragma once
// A GtkWindow as a fw::Window. Internal to framework/platform.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>

#include "framework/core/window.hpp"

namespace vistrel::fw {

class GtkWin final : public Window {
  public:
    // `background_light` and `background_dark`: CSS colours shown where the page has not
    // painted, for the window's theme; empty leaves the toolkit's own.
    GtkWin(std::string label, GtkWindow* window, WebKitWebView* view, std::string background_light = {},
           std::string background_dark = {});
    ~GtkWin() override;

    const std::string& label() const override { return m_label; }
    void show() override;
    void hide() override;
    void unminimize() override;
    void minimize() override;
    void set_focus() override;
    void maximize() override;
    void unmaximize() override;
    void toggle_maximize() override;
    void set_fullscreen(bool on) override;
    void set_decorations(bool on) override;
    void set_title(std::string_view title) override;
    void set_theme(Theme theme) override;
    void start_dragging() override;
    void close() override;
    bool is_visible() const override;
    bool is_maximized() const override;
    bool is_minimized() const override;
    bool is_fullscreen() const override;
    bool has_decorations() const override;
    bool is_focused() const override;
    std::string title() const override;
    Theme theme() const override;
    double scale_factor() const override;
    Point position() const override;
    Size size() const override;
    void set_position(Point p) override;
    void set_size(Size s) override;
    void center() override;
    std::optional<Rect> monitor_work_area() const override;
    int add_listener(std::function<void(const WindowEvent&)> listener) override;
    void remove_listener(int id) override;
    void* native_handle() const override { return m_window; }

    void notify(const WindowEvent& event);
    GtkWindow* gtk_window() const { return m_window; }
    WebKitWebView* view() const { return m_view; }
    // Only nulls the two pointers and leaves the widgets themselves alone; afterwards
    // native_handle, gtk_window and view all return nullptr.
    void forget_widgets() {
        m_window = nullptr;
        m_view = nullptr;
    }

  private:
    GdkWindowState gdk_state() const;
    // Paints the window and the view's background in the colour of the current theme.
    void apply_background();
    std::string m_label;
    GtkWindow* m_window;
    WebKitWebView* m_view;
    std::string m_background_light, m_background_dark;
    // Starts null and is only worth keeping while m_background_css_text matches the colour wanted
    // now.
    GtkCssProvider* m_background_css = nullptr;
    std::string m_background_css_text;  // what m_background_css holds
    // Zero means no handler is connected, since GLib never hands out 0 as a signal handler id.
    gulong m_realize_handler = 0;
    // Ordered by listener id, so iteration follows the order in which listeners were added.
    std::map<int, std::function<void(const WindowEvent&)>> m_listeners;
    // The first id handed out is 1.
    int m_next_listener = 1;
};

}  // namespace vistrel::fw
