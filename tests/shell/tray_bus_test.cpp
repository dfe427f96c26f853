// The tray as a desktop's tray sees it: a small status-notifier watcher and host on the private
// bus takes the program's registration, reads the exported icon, tooltip and menu, clicks the
// icon and activates menu entries.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "fake_watcher.hpp"
#include "probe_process.hpp"

namespace vistrel::shell {
namespace {

using testing::eventually;
using testing::FakeWatcher;
using testing::id_of;
using testing::menu_text;
using testing::ProbeProcess;
using testing::texts;

const std::string probe_program = VISTREL_SHELL_PROBE;

TEST(TrayOnTheBus, ExportsTheMenuAndActsOnChoices) {
    FakeWatcher watcher;
    watcher.watch_badges();
    ProbeProcess probe({probe_program, "tray"});
    ASSERT_TRUE(probe.wait_for("ready"));
    ASSERT_TRUE(eventually([&] { return watcher.item().has_value(); })) << "the tray never registered";

    const std::vector<std::string> start = {"Open Vistrel", "New Chat", "---", "Quit Merovant Vistrel"};
    ASSERT_TRUE(eventually([&] { return texts(watcher.menu()) == start; })) << menu_text(watcher);
    EXPECT_EQ(watcher.item_property_string("Title"), "Merovant Vistrel");

    probe.send("items 7 2");
    ASSERT_TRUE(probe.wait_for("items done"));
    const std::vector<std::string> full = {"Item 1",
                                           "Item 2",
                                           "Item 3",
                                           "Item 4",
                                           "Item 5",
                                           "2 decisions waiting",
                                           "---",
                                           "Open Vistrel",
                                           "New Chat",
                                           "---",
                                           "Quit Merovant Vistrel"};
    ASSERT_TRUE(eventually([&] { return texts(watcher.menu()) == full; })) << menu_text(watcher);

    probe.send("count 3");
    ASSERT_TRUE(probe.wait_for("count done"));
    EXPECT_TRUE(eventually(
        [&] { return watcher.item_property_string("Title") == "Merovant Vistrel \u2014 3 waiting"; }));
    probe.send("count 0");
    ASSERT_TRUE(probe.wait_for("count done"));
    EXPECT_TRUE(eventually([&] { return watcher.item_property_string("Title") == "Merovant Vistrel"; }));
    // The launcher badge follows the count and disappears at 0.
    ASSERT_TRUE(eventually([&] { return watcher.badges().size() == 2; }));
    auto badges = watcher.badges();
    EXPECT_EQ(badges[0].uri, "application://merovant-vistrel.desktop");
    EXPECT_EQ(badges[0].count, 3);
    EXPECT_TRUE(badges[0].visible);
    EXPECT_FALSE(badges[1].visible);

    auto menu = watcher.menu();
    watcher.click(id_of(menu, "Item 2"));
    ASSERT_TRUE(probe.wait_for("show"));
    EXPECT_TRUE(probe.wait_for("event navigate \"attn:i2\""));
    watcher.click(id_of(menu, "New Chat"));
    EXPECT_TRUE(probe.wait_for("event navigate \"new-chat\""));
    watcher.click(id_of(menu, "Quit Merovant Vistrel"));
    EXPECT_TRUE(probe.wait_for("exit 0"));
    EXPECT_EQ(probe.exit_code(), 0);
}

const std::vector<std::string> start_menu = {"Open Vistrel", "New Chat", "---", "Quit Merovant Vistrel"};

bool saw(const ProbeProcess& probe, const std::string& line) {
    return std::ranges::find(probe.skipped, line) != probe.skipped.end();
}

// The line, taken from those already read (the bus thread may log before "ready") or waited for.
bool take(ProbeProcess& probe, const std::string& line) {
    if (auto it = std::ranges::find(probe.skipped, line); it != probe.skipped.end()) {
        probe.skipped.erase(it);
        return true;
    }
    return probe.wait_for(line).has_value();
}

TEST(TrayOnTheBus, ALeftClickShowsTheWindowAndTheTooltipFollowsTheCount) {
    FakeWatcher watcher;
    watcher.watch_item_signals();
    ProbeProcess probe({probe_program, "tray"});
    ASSERT_TRUE(probe.wait_for("ready"));
    ASSERT_TRUE(eventually([&] { return watcher.item().has_value(); })) << "the tray never registered";
    EXPECT_EQ(watcher.tooltip(), "Merovant Vistrel");
    EXPECT_EQ(watcher.item_property_string("Status"), "Active");
    EXPECT_EQ(watcher.item_property_string("Id"), "merovant-vistrel");
    EXPECT_EQ(watcher.icon_sizes(), std::vector<std::string>{"32x32"});

    watcher.activate("Activate");
    EXPECT_TRUE(probe.wait_for("show"));
    // The other button and the menu's own request do not show the window.
    watcher.activate("SecondaryActivate");
    watcher.activate("ContextMenu");
    probe.send("count 2");
    ASSERT_TRUE(probe.wait_for("count done"));
    EXPECT_FALSE(saw(probe, "show"));

    EXPECT_EQ(watcher.tooltip(), "Merovant Vistrel \u2014 2 waiting");
    EXPECT_TRUE(eventually([&] { return watcher.signal_count("NewToolTip") == 1; }));
    probe.send("count 0");
    ASSERT_TRUE(probe.wait_for("count done"));
    EXPECT_EQ(watcher.tooltip(), "Merovant Vistrel");
}

TEST(TrayOnTheBus, LabelsKeepTheirUnderscoresAndAReplacedEntryNoLongerActs) {
    FakeWatcher watcher;
    watcher.watch_item_signals();
    ProbeProcess probe({probe_program, "tray"});
    ASSERT_TRUE(probe.wait_for("ready"));
    ASSERT_TRUE(eventually([&] { return texts(watcher.menu()) == start_menu; })) << menu_text(watcher);

    probe.send("label fix_the_build now");
    ASSERT_TRUE(probe.wait_for("items done"));
    ASSERT_TRUE(eventually([&] { return texts(watcher.menu()).front() == "fix_the_build now"; }))
        << menu_text(watcher);
    int old_entry = id_of(watcher.menu(), "fix_the_build now");

    probe.send("items 1 0");
    ASSERT_TRUE(probe.wait_for("items done"));
    ASSERT_TRUE(eventually([&] { return texts(watcher.menu()).front() == "Item 1"; })) << menu_text(watcher);
    EXPECT_TRUE(eventually([&] { return watcher.signal_count("LayoutUpdated") == 3; }));
    // The start menu, the label, the items. A tray that still shows the old menu clicks an
    // entry that is gone: nothing happens.
    EXPECT_FALSE(watcher.click(old_entry));
    EXPECT_TRUE(watcher.click(id_of(watcher.menu(), "Item 1")));
    ASSERT_TRUE(probe.wait_for("event navigate \"attn:i1\""));
    EXPECT_FALSE(saw(probe, "event navigate \"attn:one\""));
}

TEST(TrayOnTheBus, WaitsForATrayAndRegistersAgainWhenTheTrayRestarts) {
    ProbeProcess probe({probe_program, "tray"});
    ASSERT_TRUE(probe.wait_for("ready"));
    const std::string absent =
        "log WARN tray: no tray on this desktop; starting the program again brings its window back";
    const std::string shown = "log INFO tray: the icon is in the desktop's tray";
    ASSERT_TRUE(take(probe, absent));

    auto watcher = std::make_unique<FakeWatcher>();
    ASSERT_TRUE(take(probe, shown));
    EXPECT_EQ(watcher->registrations(), 1);
    ASSERT_TRUE(eventually([&] { return texts(watcher->menu()) == start_menu; })) << menu_text(*watcher);

    watcher.reset();
    ASSERT_TRUE(take(probe, absent));
    watcher = std::make_unique<FakeWatcher>();
    ASSERT_TRUE(take(probe, shown));
    EXPECT_EQ(watcher->registrations(), 1);
    EXPECT_EQ(texts(watcher->menu()), start_menu);
    watcher->activate();
    EXPECT_TRUE(probe.wait_for("show"));
}

// A session bus that takes the connection and never says a word: the tray and the launcher badge
// connect on their own thread, so the GTK thread starts the tray, rebuilds its menu and sets the
// count without waiting for it.
TEST(TrayOnTheBus, ABusThatNeverAnswersHoldsNothingOnTheGtkThread) {
    char folder_template[] = "/tmp/vistrel-silent-bus.XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const std::filesystem::path folder = folder_template;
    const std::string path = (folder / "bus").string();
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 16), 0);

    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    // The toolkit's accessibility bridge asks the session bus for its own bus at start, and waits:
    // that wait is the toolkit's, so it is left out here.
    setenv("NO_AT_BRIDGE", "1", 1);
    ProbeProcess probe({probe_program, "tray"});
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    unsetenv("NO_AT_BRIDGE");

    ASSERT_TRUE(probe.wait_for("ready"));
    probe.send("items 2 1");
    EXPECT_TRUE(probe.wait_for("items done"));
    probe.send("count 3");
    EXPECT_TRUE(probe.wait_for("count done"));
    probe.send("count 0");
    EXPECT_TRUE(probe.wait_for("count done"));
    // The silent bus was asked: the tray's connection is waiting in its queue.
    pollfd asked{listener, POLLIN, 0};
    EXPECT_EQ(poll(&asked, 1, 60'000), 1);
    close(listener);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vistrel::shell
