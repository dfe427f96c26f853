// A window's state asked through fw::Window, on real toplevels under Xvfb. Xvfb runs no window
// manager: the toolkit keeps the state of a window that is not on the screen itself (what a
// window manager would do once it is mapped), and a window is given the keyboard directly.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

#include "framework/platform/gtk_window.hpp"

namespace {
using vistrel::fw::GtkWin;

// Runs the toolkit's loop until `done`, with one generous bound for a busy machine.
template <class Done>
bool pump_until(Done done) {
    const gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

struct Toplevel {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    std::unique_ptr<GtkWin> win = std::make_unique<GtkWin>("w", GTK_WINDOW(widget), nullptr);
    Toplevel() { gtk_window_set_default_size(GTK_WINDOW(widget), 200, 150); }
    ~Toplevel() {
        win.reset();
        gtk_widget_destroy(widget);
    }
    bool mapped() const { return gtk_widget_get_mapped(widget); }
};

TEST(WindowState, MaximizeUnmaximizeAndToggleEachChangeTheState) {
    Toplevel t;
    gtk_widget_realize(t.widget);
    ASSERT_FALSE(t.win->is_maximized());
    t.win->maximize();
    ASSERT_TRUE(pump_until([&] { return t.win->is_maximized(); }));
    t.win->unmaximize();
    ASSERT_TRUE(pump_until([&] { return !t.win->is_maximized(); }));
    t.win->toggle_maximize();
    ASSERT_TRUE(pump_until([&] { return t.win->is_maximized(); }));
    t.win->toggle_maximize();
    ASSERT_TRUE(pump_until([&] { return !t.win->is_maximized(); }));
}

TEST(WindowState, MinimizeAndUnminimizeEachChangeTheState) {
    Toplevel t;
    gtk_widget_realize(t.widget);
    ASSERT_FALSE(t.win->is_minimized());
    t.win->minimize();
    ASSERT_TRUE(pump_until([&] { return t.win->is_minimized(); }));
    t.win->unminimize();
    ASSERT_TRUE(pump_until([&] { return !t.win->is_minimized(); }));
}

TEST(WindowState, FocusGoesToTheWindowAskedAndBringsBackAHiddenOne) {
    Toplevel a, b;
    a.win->show();
    b.win->show();
    ASSERT_TRUE(pump_until([&] { return a.mapped() && b.mapped(); }));

    a.win->set_focus();
    ASSERT_TRUE(pump_until([&] { return a.win->is_focused() && !b.win->is_focused(); }));
    b.win->set_focus();
    ASSERT_TRUE(pump_until([&] { return b.win->is_focused() && !a.win->is_focused(); }));

    a.win->hide();
    ASSERT_TRUE(pump_until([&] { return !a.mapped(); }));
    EXPECT_FALSE(a.win->is_visible());
    a.win->set_focus();
    EXPECT_TRUE(a.win->is_visible());
    EXPECT_TRUE(pump_until([&] { return a.mapped(); }));
}

// With no window manager to hand the move to, the toolkit moves the window itself: it takes the
// pointer until the button is let go.
TEST(WindowState, DraggingTakesThePointer) {
    Toplevel t;
    t.win->show();
    ASSERT_TRUE(pump_until([&] { return t.mapped(); }));
    GdkDisplay* display = gtk_widget_get_display(t.widget);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    ASSERT_FALSE(gdk_display_device_is_grabbed(display, pointer));
    t.win->start_dragging();
    EXPECT_TRUE(pump_until([&] { return gdk_display_device_is_grabbed(display, pointer); }));
    gdk_seat_ungrab(seat);
}

// The toolkit loads its whole theme again whenever the dark preference is set, even to what it
// is; a theme asked for is only set when it changes the preference.
TEST(WindowState, AThemeThatChangesNothingLeavesTheToolkitsThemeAlone) {
    Toplevel t;
    GtkSettings* settings = gtk_settings_get_default();
    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    int reloads = 0;
    const gulong handler = g_signal_connect_swapped(settings, "notify::gtk-application-prefer-dark-theme",
                                                    G_CALLBACK(+[](int* n) { ++*n; }), &reloads);
    using vistrel::fw::Theme;
    struct Step {
        Theme asked;
        int reloads_after;
        Theme seen;
    };
    const Step steps[] = {
        {Theme::System, 0, Theme::Light}, {Theme::Light, 0, Theme::Light},  {Theme::Dark, 1, Theme::Dark},
        {Theme::Dark, 1, Theme::Dark},    {Theme::System, 2, Theme::Light}, {Theme::Light, 2, Theme::Light},
    };
    for (const Step& step : steps) {
        t.win->set_theme(step.asked);
        EXPECT_EQ(reloads, step.reloads_after) << static_cast<int>(step.asked);
        EXPECT_EQ(t.win->theme(), step.seen) << static_cast<int>(step.asked);
    }
    g_signal_handler_disconnect(settings, handler);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
