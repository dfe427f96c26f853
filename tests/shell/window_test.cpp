/*
 * Checks window helpers without a display. fitted_size decides whether and how a window shrinks to
 * its monitor, and fit_window applies that through a FitTarget in a fixed order. WindowStatePlugin
 * saves a window's geometry to a JSON file through FakeWindow's listeners and restores it. The
 * autostart entry and the theme file are written and read back. Each file test gets its own folder
 * from the TempDir fixture, and the delayed state write is seen by running the GLib main context
 * by hand.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "shell/autostart.hpp"
#include "shell/window_fit.hpp"
#include "shell/window_state.hpp"
#include "shell/window_theme.hpp"
#include "support/temp_dir.hpp"

namespace vistrel::shell {
namespace {

TEST(WindowFit, FitsTooLargeWindowsToTheMonitor) {
    struct Case {
        MonitorMetrics m;
        std::optional<std::pair<double, double>> size;
    };
    // On 1920 x 1080 the limits are 1728 wide and 993.6 high, 90 and 92 percent of the monitor: a
    // window at both stays, and one just over in height is shrunk.
    const Case cases[] = {
        {{1920, 1080, 1, 1800, 900}, std::pair{1280.0, 820.0}},
        {{1920, 1080, 1, 1700, 990}, std::nullopt},
        {{1920, 1080, 1, 1728, 993.6}, std::nullopt},  // exactly at the thresholds
        {{1920, 1080, 1, 1728, 994}, std::pair{1280.0, 820.0}},
        {{2560, 1440, 2, 2400, 1000}, std::pair{1088.0, 612.0}},
        {{1024, 768, 1, 1024, 740}, std::pair{960.0, 652.8}},
    };
    for (const auto& c : cases) {
        auto got = fitted_size(c.m);
        ASSERT_EQ(got.has_value(), c.size.has_value()) << c.m.outer_width << "x" << c.m.outer_height;
        if (got) {
            EXPECT_NEAR(got->first, c.size->first, 1e-9);
            EXPECT_NEAR(got->second, c.size->second, 1e-9);
        }
    }
}

class RecordingTarget : public FitTarget {
  public:
    std::optional<MonitorMetrics> m;
    std::vector<std::string> calls;
    std::optional<MonitorMetrics> metrics() override { return m; }
    void unmaximize() override { calls.push_back("unmaximize"); }
    // Sizes are kept in tenths and rounded, so a fractional logical size such as 652.8 compares
    // exactly as 6528.
    void set_logical_size(double w, double h) override {
        calls.push_back("size " + std::to_string(std::lround(w * 10)) + "x" +
                        std::to_string(std::lround(h * 10)));
    }
    void center() override { calls.push_back("center"); }
};

TEST(WindowFit, UnmaximizesResizesThenCentres) {
    RecordingTarget t;
    t.m = MonitorMetrics{1024, 768, 1, 1024, 740};
    fit_window(t);
    // The order is fixed: unmaximize, then the size from fitted_size (960 x 652.8), then centre.
    EXPECT_EQ(t.calls, (std::vector<std::string>{"unmaximize", "size 9600x6528", "center"}));
    RecordingTarget fits, no_monitor;
    fits.m = MonitorMetrics{1920, 1080, 1, 1280, 820};
    fit_window(fits);
    // A window that already fits, or a target that reports no monitor, gets no call at all.
    fit_window(no_monitor);
    EXPECT_TRUE(fits.calls.empty());
    EXPECT_TRUE(no_monitor.calls.empty());
}

// A window that records what is asked of it.
class FakeWindow : public fw::Window {
  public:
    std::string m_label = "main";
    bool visible = true, maximized = false, fullscreen = false, decorated = true;
    fw::Point pos{10, 20};
    fw::Size sz{1280, 820};
    const std::string& label() const override { return m_label; }
    void show() override { visible = true; }
    void hide() override { visible = false; }
    void unminimize() override {}
    void minimize() override {}
    void set_focus() override {}
    void maximize() override { maximized = true; }
    void unmaximize() override { maximized = false; }
    void toggle_maximize() override { maximized = !maximized; }
    void set_fullscreen(bool on) override { fullscreen = on; }
    void set_decorations(bool on) override { decorated = on; }
    void set_title(std::string_view) override {}
    void set_theme(fw::Theme) override {}
    void start_dragging() override {}
    void close() override {}
    bool is_visible() const override { return visible; }
    bool is_maximized() const override { return maximized; }
    bool is_minimized() const override { return false; }
    bool is_fullscreen() const override { return fullscreen; }
    bool has_decorations() const override { return decorated; }
    fw::Point position() const override { return pos; }
    fw::Size size() const override { return sz; }
    void set_position(fw::Point p) override { pos = p; }
    void set_size(fw::Size s) override { sz = s; }
    void center() override {}
    std::optional<fw::Rect> monitor_work_area() const override { return std::nullopt; }
    // Handles start at 1; the tracking plugin's callback is listeners[0], which the tests call to
    // fake window events.
    int add_listener(std::function<void(const fw::WindowEvent&)> l) override {
        listeners.push_back(std::move(l));
        return static_cast<int>(listeners.size());
    }
    void remove_listener(int) override {}
    void* native_handle() const override { return nullptr; }
    std::vector<std::function<void(const fw::WindowEvent&)>> listeners;
};

class TempDir : public ::testing::Test {
  protected:
    // Each test gets a fresh folder, removed with everything in it afterwards.
    void SetUp() override { dir = vistrel::testing::make_temp_dir("vistrel-shell"); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

using WindowStateFile = TempDir;

TEST_F(WindowStateFile, SavesOnCloseAndRestoresTowardsShownOnly) {
    auto file = dir / ".window-state.json";
    {
        // The block ends the first plugin and window before a second plugin reads the file, as a
        // new start would.
        WindowStatePlugin plugin(file);
        FakeWindow w;
        plugin.track(w);
        w.pos = {100, 50};
        w.sz = {1000, 700};
        w.maximized = true;
        w.decorated = false;
        w.visible = false;  // closed to the tray
        // CloseRequested writes the state at once, as it is: hidden, maximized and undecorated.
        w.listeners[0](fw::WindowEvent{fw::WindowEvent::Kind::CloseRequested});
        ASSERT_TRUE(std::filesystem::exists(file));
    }
    WindowStatePlugin plugin(file);
    FakeWindow next;
    ASSERT_TRUE(plugin.restore(next));
    EXPECT_EQ(next.pos.x, 100);
    EXPECT_EQ(next.sz.width, 1000);
    EXPECT_TRUE(next.maximized);
    EXPECT_FALSE(next.decorated);
    EXPECT_TRUE(next.visible);  // a window saved hidden still starts shown

    FakeWindow hidden;
    hidden.visible = false;
    WindowState shown_state;
    shown_state.width = 800;
    shown_state.height = 600;
    // Applying a state that holds only a size shows the hidden window too.
    apply_window_state(hidden, shown_state);
    EXPECT_TRUE(hidden.visible);
}

TEST_F(WindowStateFile, WritesTheLastOfABurstOfMovesALittleLater) {
    auto file = dir / ".window-state.json";
    WindowStatePlugin plugin(file);
    FakeWindow w;
    plugin.track(w);  // writes at once
    for (int x : {1, 2, 3}) {
        w.pos = {x, 0};
        w.listeners[0](fw::WindowEvent{fw::WindowEvent::Kind::Moved});
    }
    auto saved_x = [&] {
        WindowStatePlugin reader(file);
        FakeWindow r;
        reader.restore(r);
        return r.pos.x;
    };
    EXPECT_EQ(saved_x(), 10);  // still the first state
    // Running the GLib main context for 1.3 s in 10 ms steps lets the delayed write fire, and only
    // the last position, 3, reaches the file.
    gint64 end = g_get_monotonic_time() + 1'300'000;
    while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(10'000);
    EXPECT_EQ(saved_x(), 3);
}

TEST_F(WindowStateFile, IgnoresUnreadableFiles) {
    auto file = dir / ".window-state.json";
    // Text that is not JSON, JSON that is not an object, a width that is not a number, and a zero
    // width each make restore refuse.
    for (const char* text :
         {"not json", "[]", "{\"main\": {\"width\": \"x\"}}", "{\"main\": {\"width\": 0, \"height\": 5}}"}) {
        FILE* f = fopen(file.c_str(), "w");
        fputs(text, f);
        fclose(f);
        WindowStatePlugin plugin(file);
        FakeWindow w;
        EXPECT_FALSE(plugin.restore(w)) << text;
    }
}

using Autostart = TempDir;

TEST_F(Autostart, WritesAndRemovesTheLoginEntry) {
    AutostartPlugin plugin(dir / "autostart/merovant-vistrel.desktop",
                           "/opt/Merovant Vistrel/merovant-vistrel", {"--background"});
    EXPECT_FALSE(plugin.is_enabled());
    ASSERT_TRUE(plugin.enable());
    EXPECT_TRUE(plugin.is_enabled());
    // Exec quotes the program path and each argument, so the space in the folder name stays inside
    // one word.
    EXPECT_NE(plugin.entry_text().find("Exec=\"/opt/Merovant Vistrel/merovant-vistrel\" \"--background\"\n"),
              std::string::npos);
    ASSERT_TRUE(plugin.disable());
    EXPECT_FALSE(plugin.is_enabled());
    EXPECT_TRUE(plugin.disable());  // already off
}

using WindowThemeFile = TempDir;

TEST_F(WindowThemeFile, KeepsTheChoiceAndRewritesOnlyAChange) {
    auto file = dir / std::string(window_theme_file);
    EXPECT_EQ(load_theme_choice(file), fw::Theme::System) << "nothing kept yet";
    // A trailing newline is allowed; an unknown word, an empty file or bytes that are no known
    // word all fall back to System.
    const std::pair<std::string, fw::Theme> kept[] = {
        {"light\n", fw::Theme::Light}, {"dark", fw::Theme::Dark}, {"system\n", fw::Theme::System},
        {"blue\n", fw::Theme::System}, {"", fw::Theme::System},   {"\xff\xfe", fw::Theme::System},
    };
    for (const auto& [text, theme] : kept) {
        std::ofstream(file, std::ios::trunc) << text;
        EXPECT_EQ(load_theme_choice(file), theme) << text;
    }

    for (fw::Theme theme : {fw::Theme::Dark, fw::Theme::Light, fw::Theme::System}) {
        ASSERT_TRUE(save_theme_choice(file, theme));
        EXPECT_EQ(load_theme_choice(file), theme);
    }
    // The page sets its theme at every start: the same choice leaves the file as it is.
    auto before = std::filesystem::last_write_time(file);
    struct stat first {};
    ::stat(file.c_str(), &first);
    ASSERT_TRUE(save_theme_choice(file, fw::Theme::System));
    struct stat again {};
    ::stat(file.c_str(), &again);
    // Same inode and same time: saving an unchanged choice neither rewrites nor replaces the file.
    EXPECT_EQ(first.st_ino, again.st_ino);
    EXPECT_EQ(std::filesystem::last_write_time(file), before);

    // A folder that cannot be made is an error, not a crash.
    std::ofstream(dir / "plain-file") << "x";
    // The parent here is a plain file, so its folder cannot be created and save returns false.
    EXPECT_FALSE(save_theme_choice(dir / "plain-file" / "theme", fw::Theme::Dark));
}

}  // namespace
}  // namespace vistrel::shell
