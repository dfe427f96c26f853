// Two launches on one private session bus: the later one hands its arguments over and ends.
#include <gtest/gtest.h>

#include "probe_process.hpp"

namespace vistrel::shell {
namespace {

using testing::ProbeProcess;

const std::string probe_program = VISTREL_SHELL_PROBE;

std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct Launch {
    std::vector<std::string> args;      // after the program name
    std::optional<std::string> queued;  // the link the first instance queues
};

TEST(SingleInstance, LaterLaunchesHandOverAndExitZero) {
    ProbeProcess first({probe_program, "single"});
    ASSERT_TRUE(first.wait_for("ready"));
    const Launch launches[] = {
        {{}, std::nullopt},
        {{"merovant-vistrel://open/decision/abc"}, "merovant-vistrel://open/decision/abc"},
        {{"MEROVANT-VISTREL://open/chat/X1"}, "merovant-vistrel://open/chat/X1"},
        {{"merovant-vistrel://open/decision/abc", "--background"}, std::nullopt},
        {{"https://merovant.com/"}, std::nullopt},
        {{"\xff\xfe raw", ""}, std::nullopt},
    };
    for (const auto& launch : launches) {
        std::vector<std::string> argv = {probe_program, "single"};
        argv.insert(argv.end(), launch.args.begin(), launch.args.end());
        ProbeProcess later(argv);
        EXPECT_EQ(later.exit_code(), 0);
        EXPECT_FALSE(later.line(std::chrono::milliseconds(100)).has_value());  // never got to "ready"

        // The first instance got the whole argument list as bytes, program name first.
        std::string expected = "second " + hex(probe_program);
        for (const auto& a : launch.args) expected += " " + (a.empty() ? std::string("-") : hex(a));
        auto second = first.wait_for("second ", true);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->substr(0, second->find(" cwd=")), expected);
        if (launch.queued) {
            ASSERT_TRUE(first.wait_for("event deeplink://pending null"));
        }
        ASSERT_TRUE(first.wait_for("show"));
        first.send("take");
        auto taken = first.wait_for("taken ", true);
        ASSERT_TRUE(taken);
        EXPECT_EQ(*taken, launch.queued ? "taken [\"" + *launch.queued + "\"]" : std::string("taken []"));
        for (const auto& s : first.skipped) EXPECT_NE(s, "event deeplink://pending null");
        first.skipped.clear();
    }
}

TEST(SingleInstance, AFirstLaunchWithALinkQueuesIt) {
    ProbeProcess first({probe_program, "single", "merovant-vistrel://open/decision/d1"});
    ASSERT_TRUE(first.wait_for("ready"));
    EXPECT_NE(std::find(first.skipped.begin(), first.skipped.end(), "event deeplink://pending null"),
              first.skipped.end());
    first.send("take");
    EXPECT_EQ(first.wait_for("taken ", true), "taken [\"merovant-vistrel://open/decision/d1\"]");
    first.send("quit");
    EXPECT_EQ(first.exit_code(), 0);
    // The name is free again: the next launch is a first one.
    ProbeProcess next({probe_program, "single"});
    EXPECT_TRUE(next.wait_for("ready"));
}

// The program decides before its application starts: a launch that comes after the decision and
// before the plugin's setup is answered at once (it ends with 0) and reaches the window once the
// plugin has set up; one after that reaches it at once.
TEST(SingleInstance, ALaunchBeforeTheSetupReachesTheWindowAfterIt) {
    ProbeProcess first({probe_program, "early"});
    ASSERT_TRUE(first.wait_for("decided"));
    ProbeProcess early_launch({probe_program, "early", "merovant-vistrel://open/chat/E1"});
    EXPECT_EQ(early_launch.exit_code(), 0);
    EXPECT_FALSE(first.line(std::chrono::milliseconds(200)).has_value());
    first.send("setup");
    const std::string expected = "second " + hex(probe_program) + " " + hex("early");
    EXPECT_EQ(first.wait_for("second ", true), expected + " " + hex("merovant-vistrel://open/chat/E1"));
    ProbeProcess later({probe_program, "early", "x"});
    EXPECT_EQ(later.exit_code(), 0);
    EXPECT_EQ(first.wait_for("second ", true), expected + " " + hex("x"));
    first.send("quit");
    EXPECT_EQ(first.exit_code(), 0);
}

// An instance that was ending as a launch began still owned the name, then left without
// answering the hand-over: the launch becomes the first instance instead of ending unseen.
TEST(SingleInstance, ALaunchTakesOverFromAnOwnerThatLeavesWithoutAnswering) {
    ProbeProcess ending({probe_program, "vanishing"});
    ASSERT_TRUE(ending.wait_for("ready"));
    ProbeProcess launch({probe_program, "single", "merovant-vistrel://open/decision/d2"});
    EXPECT_EQ(ending.exit_code(), 0);
    ASSERT_TRUE(launch.wait_for("ready"));
    launch.send("take");
    EXPECT_EQ(launch.wait_for("taken ", true), "taken [\"merovant-vistrel://open/decision/d2\"]");
    launch.send("quit");
    EXPECT_EQ(launch.exit_code(), 0);
}

}  // namespace
}  // namespace vistrel::shell
