/*
 * Adapts a GTK window to the FitTarget interface that sizes and places the main window. metrics
 * reports the monitor size and the window size multiplied by the monitor's scale factor, realizing
 * the window first so that its monitor can be found. set_logical_size rounds and stores the size
 * it requests, and center uses that stored size, or GTK's current size when none was set, to place
 * the window in the middle of the monitor's work area.
 */
#include <gtk/gtk.h>

#include <cmath>

#include "shell/gtk/adapters.hpp"

namespace vistrel::shell::gtk {
namespace {

class GtkFitTarget : public FitTarget {
  public:
    explicit GtkFitTarget(GtkWindow* window) : m_window(window) {}

    std::optional<MonitorMetrics> metrics() override {
        // Realizing creates the GdkWindow without showing it, so a monitor can be found before the
        // window is mapped.
        gtk_widget_realize(GTK_WIDGET(m_window));
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
        if (!gdk_window) return std::nullopt;
        GdkMonitor* monitor =
            gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
        if (!monitor) return std::nullopt;
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        double scale = gdk_monitor_get_scale_factor(monitor);
        int width = 0, height = 0;
        // A mapped window reports its frame including decorations; before mapping only GTK's
        // requested content size is known.
        if (gtk_widget_get_mapped(GTK_WIDGET(m_window))) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk_window, &frame);
            width = frame.width;
            height = frame.height;
        } else {
            gtk_window_get_size(m_window, &width, &height);
        }
        // Example: a monitor 1920 logical pixels wide at scale 2 reports 3840.
        return MonitorMetrics{geometry.width * scale, geometry.height * scale, scale, width * scale,
                              height * scale};
    }

    void unmaximize() override { gtk_window_unmaximize(m_window); }

    void set_logical_size(double width, double height) override {
        m_width = static_cast<int>(std::lround(width));
        m_height = static_cast<int>(std::lround(height));
        gtk_window_resize(m_window, m_width, m_height);
    }

    void center() override {
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
        if (!gdk_window) return;
        GdkMonitor* monitor =
            gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
        if (!monitor) return;
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        int w = m_width, h = m_height;
        // m_width stays 0 until set_logical_size runs, so GTK's current size is used instead.
        if (w == 0) gtk_window_get_size(m_window, &w, &h);
        gtk_window_move(m_window, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
    }

  private:
    GtkWindow* m_window;
    int m_width = 0, m_height = 0;
};

}  // namespace

std::unique_ptr<FitTarget> fit_target(fw::Window& window) {
    return std::make_unique<GtkFitTarget>(GTK_WINDOW(window.native_handle()));
}

}  // namespace vistrel::shell::gtk
