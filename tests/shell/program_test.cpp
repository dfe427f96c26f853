// The real program on a private session bus and display: one instance, its tray, its desktop
// entry, a later launch with a link, Quit from the tray, and a start on a desktop without a tray.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "fake_watcher.hpp"
#include "probe_process.hpp"

namespace vistrel::shell {
namespace {

using testing::eventually;
using testing::FakeWatcher;
using testing::ProbeProcess;
using testing::texts;

const std::string program_path = VISTREL_PROGRAM;
// How long a program may take to end: far more than it takes, for a machine busy with other work.
constexpr std::chrono::seconds exit_limit{60};

std::string name_owner(FakeWatcher& bus, const char* name) {
    GVariant* r = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", g_variant_new("(s)", name), "(s)");
    if (!r) return "";
    const gchar* owner = nullptr;
    g_variant_get(r, "(&s)", &owner);
    std::string out = owner;
    g_variant_unref(r);
    return out;
}

// The lines of `file` that hold any of `words`, each followed by a newline.
std::string lines_holding(const std::string& file, std::initializer_list<std::string_view> words) {
    std::ifstream in(file);
    std::string line, found;
    while (std::getline(in, line))
        if (std::ranges::any_of(words, [&](std::string_view w) { return line.find(w) != std::string::npos; }))
            found += line + "\n";
    return found;
}

// No tray library of anyone else's is in the process: the tray is our own code.
std::string foreign_tray_libraries(pid_t pid) {
    return lines_holding("/proc/" + std::to_string(pid) + "/maps", {"appindicator", "dbusmenu"});
}

// The toolkit's complaints ("Gdk-CRITICAL **: ...", "Gtk-WARNING **: ...") in what the program
// wrote to standard error.
std::string toolkit_complaints(const std::string& stderr_file) {
    return lines_holding(stderr_file, {"-CRITICAL **", "-WARNING **"});
}

std::string stderr_file(const std::string& name) {
    return std::string(getenv("XDG_RUNTIME_DIR")) + "/" + name + ".stderr";
}

TEST(Program, OneInstanceWithTrayDeepLinksAndQuit) {
    FakeWatcher watcher;
    ProbeProcess first({program_path}, stderr_file("one-instance"));
    ASSERT_TRUE(eventually([&] { return watcher.item().has_value(); })) << "no tray registered";
    ASSERT_TRUE(eventually([&] {
        return texts(watcher.menu()) ==
               std::vector<std::string>{"Open Vistrel", "New Chat", "---", "Quit Merovant Vistrel"};
    }));
    EXPECT_EQ(watcher.item_property_string("Title"), "Merovant Vistrel");
    EXPECT_EQ(watcher.tooltip(), "Merovant Vistrel");
    EXPECT_FALSE(name_owner(watcher, "com.merovant.vistrel.SingleInstance").empty());
    EXPECT_EQ(foreign_tray_libraries(first.pid()), "");

    // The scheme's handler entry starts this program with the link as its only argument.
    // It is written off the GTK thread, so it may come a moment after the tray.
    std::string text;
    EXPECT_TRUE(eventually([&] {
        std::ifstream entry(std::string(getenv("XDG_DATA_HOME")) +
                            "/applications/merovant-vistrel-handler.desktop");
        std::stringstream read;
        read << entry.rdbuf();
        text = read.str();
        return text.find("Exec=\"" + program_path + "\" %u\n") != std::string::npos;
    })) << text;

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{program_path, "merovant-vistrel://open/decision/abc"},
          std::vector<std::string>{program_path}}) {
        ProbeProcess later(args);
        EXPECT_EQ(later.exit_code(exit_limit), 0);
    }
    EXPECT_FALSE(first.exit_code(std::chrono::milliseconds(100)).has_value());  // still running

    watcher.click(testing::id_of(watcher.menu(), "Quit Merovant Vistrel"));
    EXPECT_EQ(first.exit_code(exit_limit), 0);
    EXPECT_EQ(toolkit_complaints(stderr_file("one-instance")), "");
}

std::string run(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The X window of "main": titled like the product and larger than an icon.
std::string main_window_id() {
    return run(
        "xwininfo -root -tree | grep '\"Merovant Vistrel\"' | grep -v ' [0-9][0-9]x[0-9][0-9]+' | awk '{print $1}' | head -1 | tr -d '\\n'");
}

// What a program that shows no window was doing: its log so far, the windows on the display and
// where each of its threads stands, for the failure's message.
std::string without_window(const ProbeProcess& program, const std::string& log) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return "no main window. The program's log:\n" + text.str() + "The display's windows:\n" +
           run("xwininfo -root -tree 2>&1 | head -40") + "Its threads:\n" +
           run("timeout -s KILL 100 gdb -nx -batch -p " + std::to_string(program.pid()) +
               " -ex 'thread apply all bt 12' 2>&1 | grep -E '^(Thread|#)'");
}

std::string map_state(const std::string& id) {
    std::string info = run("xwininfo -id " + id);
    auto at = info.find("Map State: ");
    if (at == std::string::npos) return "";
    return info.substr(at + 11, info.find('\n', at) - at - 11);
}

TEST(Program, StartsHiddenInTheBackgroundAndComesForwardOnASecondLaunch) {
    FakeWatcher watcher;
    ProbeProcess first({program_path, "--background"}, stderr_file("background"));
    ASSERT_TRUE(eventually([&] { return watcher.item().has_value(); })) << "no tray registered";
    std::string id;
    ASSERT_TRUE(eventually([&] { return !(id = main_window_id()).empty(); }))
        << without_window(first, stderr_file("background"));
    EXPECT_TRUE(eventually([&] { return map_state(id) == "IsUnMapped"; }));

    ProbeProcess later({program_path});
    EXPECT_EQ(later.exit_code(exit_limit), 0);
    EXPECT_TRUE(eventually([&] { return map_state(id) == "IsViewable"; })) << map_state(id);
    watcher.click(testing::id_of(watcher.menu(), "Quit Merovant Vistrel"));
    EXPECT_EQ(first.exit_code(exit_limit), 0);
    EXPECT_EQ(toolkit_complaints(stderr_file("background")), "");
}

TEST(Program, ALeftClickOnTheTrayIconShowsTheHiddenWindow) {
    FakeWatcher watcher;
    ProbeProcess first({program_path, "--background"}, stderr_file("tray-click"));
    ASSERT_TRUE(eventually([&] { return watcher.item().has_value(); })) << "no tray registered";
    std::string id;
    ASSERT_TRUE(eventually([&] { return !(id = main_window_id()).empty(); }))
        << without_window(first, stderr_file("tray-click"));
    ASSERT_TRUE(eventually([&] { return map_state(id) == "IsUnMapped"; }));
    watcher.activate();
    EXPECT_TRUE(eventually([&] { return map_state(id) == "IsViewable"; })) << map_state(id);
    watcher.click(testing::id_of(watcher.menu(), "Quit Merovant Vistrel"));
    EXPECT_EQ(first.exit_code(exit_limit), 0);
    EXPECT_EQ(toolkit_complaints(stderr_file("tray-click")), "");
}

// A desktop without a tray: the program starts, says so in its log, and its hidden window comes
// back with a second start, with or without a link.
TEST(Program, StartsWithoutATrayAndItsWindowStaysReachable) {
    ProbeProcess first({program_path, "--background"}, stderr_file("no-tray"));
    auto logged = first.wait_for_containing("tray: no tray on this desktop");
    ASSERT_TRUE(logged) << "no tray line";
    EXPECT_NE(logged->find("[WARN]"), std::string::npos) << *logged;
    std::string id;
    ASSERT_TRUE(eventually([&] { return !(id = main_window_id()).empty(); }))
        << without_window(first, stderr_file("no-tray"));
    ASSERT_TRUE(eventually([&] { return map_state(id) == "IsUnMapped"; }));
    EXPECT_EQ(foreign_tray_libraries(first.pid()), "");

    ProbeProcess link({program_path, "merovant-vistrel://open/decision/abc"});
    EXPECT_EQ(link.exit_code(exit_limit), 0);
    EXPECT_TRUE(eventually([&] { return map_state(id) == "IsViewable"; })) << map_state(id);
    EXPECT_FALSE(first.exit_code(std::chrono::milliseconds(100)).has_value());  // still running
    EXPECT_EQ(toolkit_complaints(stderr_file("no-tray")), "");
}

// Without a session bus there is no tray and no single instance; the program still runs.
TEST(Program, StartsWithoutASessionBus) {
    std::string bus = getenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    ProbeProcess first({program_path});
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    EXPECT_TRUE(first.wait_for_containing("[WARN] tray: running without a tray icon: "));
    EXPECT_TRUE(eventually([&] { return !main_window_id().empty(); }));
    EXPECT_FALSE(first.exit_code(std::chrono::milliseconds(100)).has_value());
}

// A debugger attached to the running program opens the desktop library (loaded from memory) by
// the name it was loaded under, and finishes.
TEST(Program, ADebuggerReadsTheDesktopLibrary) {
    ProbeProcess first({program_path, "--background"}, stderr_file("debugger"));
    // The window exists only after the library was loaded and ran.
    ASSERT_TRUE(eventually([&] { return !main_window_id().empty(); }))
        << without_window(first, stderr_file("debugger"));
    const std::string pid = std::to_string(first.pid());
    // A debugger left waiting on a name it cannot open never ends: the limit tells that apart
    // from a slow attach on a busy machine.
    const std::string out = run("timeout -s KILL 100 gdb -nx -batch -p " + pid +
                                " -ex 'info sharedlibrary' 2>&1; echo \"status $?\"");
    EXPECT_NE(out.find("status 0\n"), std::string::npos) << out;
    std::string library;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("/proc/" + pid + "/fd/") != std::string::npos) library = line;
    // Read: gdb shows where it lies in memory.
    EXPECT_EQ(library.rfind("0x", 0), 0u) << out;
}

// Installed, the window belongs to the program's desktop entry (its class is the entry's
// StartupWMClass) and shows the installed icon in the sizes it asks for (the built-in one has
// only 32 x 32), as does the tray.
TEST(Program, TheWindowMatchesTheInstalledEntryAndIcon) {
    std::ifstream entry(VISTREL_DESKTOP_ENTRY);
    std::string line, wm_class;
    while (std::getline(entry, line))
        if (line.starts_with("StartupWMClass=")) wm_class = line.substr(15);
    ASSERT_EQ(wm_class, "merovant-vistrel");

    std::string data_dirs = getenv("XDG_DATA_DIRS") ? getenv("XDG_DATA_DIRS") : "/usr/local/share:/usr/share";
    setenv("XDG_DATA_DIRS", (std::string(VISTREL_DATA_DIR) + ":" + data_dirs).c_str(), 1);
    FakeWatcher watcher;
    ProbeProcess first({program_path});
    setenv("XDG_DATA_DIRS", data_dirs.c_str(), 1);
    ASSERT_TRUE(eventually([&] { return watcher.item().has_value(); })) << "no tray registered";
    EXPECT_EQ(watcher.item_property_string("IconName"), "merovant-vistrel");
    std::string id;
    ASSERT_TRUE(eventually([&] { return !(id = main_window_id()).empty(); }));
    EXPECT_EQ(run("xprop -id " + id + " WM_CLASS"),
              "WM_CLASS(STRING) = \"" + wm_class + "\", \"" + wm_class + "\"\n");
    std::string icons;
    EXPECT_TRUE(eventually([&] {
        icons = run("xprop -id " + id + " _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)'");
        return icons.find("Icon (64 x 64)") != std::string::npos;
    })) << icons;

    watcher.click(testing::id_of(watcher.menu(), "Quit Merovant Vistrel"));
    EXPECT_EQ(first.exit_code(exit_limit), 0);
}

}  // namespace
}  // namespace vistrel::shell
