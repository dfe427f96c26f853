// The window plugin's table as the page meets it without a window to act on: what it answers
// itself, what this platform does not do, and names it does not have.
#include <gtest/gtest.h>

#include "invoke_helper.hpp"
#include "plugins/plugins.hpp"

using vistrel::Json;
using vistrel::fw::Answer;
using vistrel::testing::call_plugin;
using vistrel::testing::FakeApp;

TEST(WindowPlugin, AnswersByOperation) {
    struct Case {
        const char* command;
        Json args;
        bool handled;
        Answer::Kind kind;
        Json value;
    };
    const std::vector<Case> cases = {
        {"get_all_windows", Json::object(), true, Answer::Kind::Value, Json::array({"main"})},
        {"activity_name", Json::object(), true, Answer::Kind::Error, "not supported on this platform"},
        {"scene_identifier", Json::object(), true, Answer::Kind::Error, "not supported on this platform"},
        {"cursor_position", Json::object(), true, Answer::Kind::Error, "not supported on this platform"},
        {"is_visible", Json{{"label", "nowhere"}}, true, Answer::Kind::Error, "window not found"},
        {"set_theme", Json{{"value", "dark"}}, true, Answer::Kind::Error, "window not found"},
        {"close", Json::object(), false, Answer::Kind::Error, nullptr},
    };
    auto plugin = vistrel::plugins::make_window_plugin();
    FakeApp app;  // has no windows
    for (const auto& c : cases) {
        auto call = call_plugin(*plugin, app, c.command, c.args);
        EXPECT_EQ(call.handled, c.handled) << c.command;
        if (!c.handled) continue;
        auto answer = call.wait();
        EXPECT_EQ(answer.kind, c.kind) << c.command;
        EXPECT_EQ(answer.value, c.value) << c.command;
    }
}
