#include "shell/setup.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_app.hpp"

namespace vistrel::shell {
namespace {

using testing::FakeApp;

SetupSteps recording(std::vector<std::string>& log, std::optional<std::string> failing = std::nullopt) {
    auto step = [&log, failing](std::string name) {
        return [&log, failing, name]() -> std::expected<void, std::string> {
            log.push_back(name);
            if (failing == name) return std::unexpected(name + " failed");
            return {};
        };
    };
    SetupSteps s;
    s.register_updater = step("updater");
    s.register_autostart = step("autostart");
    s.create_tray = step("tray");
    s.tick_interval = std::chrono::hours(1);
    s.init_deep_links = [&log] { log.push_back("deep links"); };
    s.open_mcp_socket = [&log] { log.push_back("mcp"); };
    s.restore_and_fit_main_window = [&log] { log.push_back("fit"); };
    s.hide_main_window = [&log] { log.push_back("hide"); };
    return s;
}

TEST(Setup, RunsTheStepsInOrder) {
    FakeApp app;
    std::vector<std::string> log;
    ASSERT_TRUE(run_setup(app, {"prog"}, recording(log)));
    EXPECT_EQ(log, (std::vector<std::string>{"updater", "autostart", "tray", "deep links", "mcp", "fit"}));
}

TEST(Setup, TheFirstThreeStepsCanFailTheStart) {
    for (const char* failing : {"updater", "autostart", "tray"}) {
        FakeApp app;
        std::vector<std::string> log;
        auto r = run_setup(app, {"prog"}, recording(log, failing));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string(failing) + " failed");
        EXPECT_EQ(log.back(), failing);
    }
}

TEST(Setup, HidesOnlyForTheExactBackgroundArgument) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"prog", "--background"}, true},
        {{"prog", "x", "--background", "y"}, true},
        {{"--background"}, true},
        {{"prog", "--Background"}, false},
        {{"prog", "--background=1"}, false},
        {{"prog"}, false},
    };
    for (const auto& [args, hidden] : cases) {
        FakeApp app;
        std::vector<std::string> log;
        ASSERT_TRUE(run_setup(app, args, recording(log)));
        EXPECT_EQ(log.back() == "hide", hidden) << args.back();
        if (hidden) EXPECT_EQ(log[log.size() - 2], "fit");  // fitted first, then hidden
    }
}

TEST(Setup, TicksAfterEachInterval) {
    static FakeApp app;  // the tick thread never ends, so its app must outlive the test
    start_tick_thread(app, std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(app.events().empty());  // the first tick comes one interval after start
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto events = app.events();
    ASSERT_GE(events.size(), 2u);
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "vistrel://tick");
        EXPECT_EQ(e.payload, Json(nullptr));
    }
}

}  // namespace
}  // namespace vistrel::shell
