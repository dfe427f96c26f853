/*
 * Tests run_setup and start_tick_thread against a FakeApp. The recording helper builds SetupSteps
 * whose callbacks append their own name to a shared log, and it can make one fallible step return
 * an error. Each setup test then reads that log to check which steps ran, in what order, and where
 * setup stopped. The tick test starts the thread and waits for two emitted events.
 */
#include "shell/setup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fake_app.hpp"

namespace vistrel::shell {
namespace {

using testing::FakeApp;

// Each returned step keeps a reference to `log`, so the vector must outlive every run_setup call
// that uses these steps.
SetupSteps recording(std::vector<std::string>& log, std::optional<std::string> failing = std::nullopt) {
    auto step = [&log, failing](std::string name) {
        return [&log, failing, name]() -> std::expected<void, std::string> {
            log.push_back(name);
            // Comparing an empty optional with a string is false, so when no name is given every
            // step succeeds.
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
    // "hide" is absent because the argument list holds no "--background".
    EXPECT_EQ(log, (std::vector<std::string>{"updater", "autostart", "tray", "deep links", "mcp", "fit"}));
}

TEST(Setup, TheFirstThreeStepsCanFailTheStart) {
    for (const char* failing : {"updater", "autostart", "tray"}) {
        FakeApp app;
        std::vector<std::string> log;
        auto r = run_setup(app, {"prog"}, recording(log, failing));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string(failing) + " failed");
        // The failing step is the last one logged, so setup stops at the first error; for example,
        // with "autostart" failing the log is updater, autostart.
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
        // Streaming args.back() labels a failure with the case that caused it.
        EXPECT_EQ(log.back() == "hide", hidden) << args.back();
        if (hidden) {
            EXPECT_EQ(log[log.size() - 2], "fit");  // fitted first, then hidden
        }
    }
}

TEST(Setup, TicksAfterEachInterval) {
    // The tick thread never ends, so its app outlives the test and the process's static objects.
    static FakeApp& app = *new FakeApp;
    const auto interval = std::chrono::milliseconds(100);
    const auto start = std::chrono::steady_clock::now();
    start_tick_thread(app, interval);
    auto events = app.wait_for_events(2);
    ASSERT_GE(events.size(), 2u);
    // The first tick comes one interval after the start and each next one an interval later (a
    // busy machine only makes them later).
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * interval);
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "vistrel://tick");
        EXPECT_EQ(e.payload, Json(nullptr));
    }
}

}  // namespace
}  // namespace vistrel::shell
