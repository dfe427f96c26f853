// The tray as a desktop's status-notifier host sees it: a small watcher on the private bus takes
// the program's registration, reads the exported menu and activates its entries.
#include <gtest/gtest.h>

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

const std::string kProbe = VISTREL_SHELL_PROBE;

TEST(TrayOnTheBus, ExportsTheMenuAndActsOnChoices) {
    FakeWatcher watcher;
    watcher.watch_badges();
    ProbeProcess probe({kProbe, "tray"});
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

}  // namespace
}  // namespace vistrel::shell
