// The real program on a private session bus and display: one instance, its tray, its desktop
// entry, a later launch with a link, and Quit from the tray.
#include <gtest/gtest.h>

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

const std::string kProgram = VISTREL_PROGRAM;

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

TEST(Program, OneInstanceWithTrayDeepLinksAndQuit) {
    FakeWatcher watcher;
    ProbeProcess first({kProgram});
    ASSERT_TRUE(eventually([&] { return watcher.item().has_value(); })) << "no tray registered";
    ASSERT_TRUE(eventually([&] {
        return texts(watcher.menu()) ==
               std::vector<std::string>{"Open Vistrel", "New Chat", "---", "Quit Merovant Vistrel"};
    }));
    EXPECT_EQ(watcher.item_property_string("Title"), "Merovant Vistrel");
    EXPECT_FALSE(name_owner(watcher, "com.merovant.vistrel.SingleInstance").empty());

    // The scheme's handler entry starts this program with the link as its only argument.
    // It is written off the GTK thread, so it may come a moment after the tray.
    std::string text;
    EXPECT_TRUE(eventually([&] {
        std::ifstream entry(std::string(getenv("XDG_DATA_HOME")) +
                            "/applications/merovant-vistrel-handler.desktop");
        std::stringstream read;
        read << entry.rdbuf();
        text = read.str();
        return text.find("Exec=\"" + kProgram + "\" %u\n") != std::string::npos;
    })) << text;

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{kProgram, "merovant-vistrel://open/decision/abc"},
          std::vector<std::string>{kProgram}}) {
        ProbeProcess later(args);
        EXPECT_EQ(later.exit_code(std::chrono::seconds(15)), 0);
    }
    EXPECT_FALSE(first.exit_code(std::chrono::milliseconds(100)).has_value());  // still running

    watcher.click(testing::id_of(watcher.menu(), "Quit Merovant Vistrel"));
    EXPECT_EQ(first.exit_code(std::chrono::seconds(15)), 0);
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
        "xwininfo -root -tree | grep '\"Merovant Vistrel\"' | grep -v ' [0-9][0-9]x[0-9][0-9]+' | awk "
        "'{print $1}' | head -1 | tr -d '\\n'");
}

std::string map_state(const std::string& id) {
    std::string info = run("xwininfo -id " + id);
    auto at = info.find("Map State: ");
    if (at == std::string::npos) return "";
    return info.substr(at + 11, info.find('\n', at) - at - 11);
}

TEST(Program, StartsHiddenInTheBackgroundAndComesForwardOnASecondLaunch) {
    FakeWatcher watcher;
    ProbeProcess first({kProgram, "--background"});
    ASSERT_TRUE(eventually([&] { return watcher.item().has_value(); })) << "no tray registered";
    std::string id;
    ASSERT_TRUE(eventually([&] { return !(id = main_window_id()).empty(); }));
    EXPECT_TRUE(eventually([&] { return map_state(id) == "IsUnMapped"; }));

    ProbeProcess later({kProgram});
    EXPECT_EQ(later.exit_code(std::chrono::seconds(15)), 0);
    EXPECT_TRUE(eventually([&] { return map_state(id) == "IsViewable"; })) << map_state(id);
    watcher.click(testing::id_of(watcher.menu(), "Quit Merovant Vistrel"));
    EXPECT_EQ(first.exit_code(std::chrono::seconds(15)), 0);
}

}  // namespace
}  // namespace vistrel::shell
