#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "invoke_helper.hpp"
#include "plugins/plugins.hpp"

using vistrel::Json;
using vistrel::fw::Answer;
using vistrel::testing::call_plugin;
using vistrel::testing::FakeApp;

namespace {

// An image is width x height pixels of four bytes each; any other count is refused.
TEST(ImagePlugin, NewTakesFourBytesAPixel) {
    FakeApp app;
    auto plugin = vistrel::plugins::make_image_plugin();
    struct Case {
        std::uint64_t width, height, bytes;
        bool taken;
    };
    const Case cases[] = {
        {3, 2, 24, true},  {2, 3, 24, true}, {1, 1, 4, true},   {3, 2, 23, false},
        {3, 2, 25, false}, {3, 2, 8, false}, {3, 2, 12, false},
    };
    for (const auto& c : cases) {
        const Json args = {{"width", c.width}, {"height", c.height}, {"rgba", std::vector<int>(c.bytes, 7)}};
        auto made = call_plugin(*plugin, app, "new", args).wait();
        if (!c.taken) {
            EXPECT_EQ(made.kind, Answer::Kind::Error) << args.dump();
            EXPECT_EQ(made.value, "invalid image: rgba must hold width x height x 4 bytes") << args.dump();
            continue;
        }
        ASSERT_EQ(made.kind, Answer::Kind::Value) << args.dump() << ": " << made.value;
        auto size = call_plugin(*plugin, app, "size", Json{{"rid", made.value}}).wait();
        EXPECT_EQ(size.value, Json({{"width", c.width}, {"height", c.height}})) << args.dump();
    }
}

// Leaving without a code is a success.
TEST(ProcessPlugin, ExitWithoutACodeIsASuccess) {
    auto plugin = vistrel::plugins::make_process_plugin();
    const std::pair<Json, int> cases[] = {{Json::object(), 0}, {Json{{"code", 3}}, 3}};
    for (const auto& [args, code] : cases) {
        FakeApp app;
        auto answer = call_plugin(*plugin, app, "exit", args).wait();
        EXPECT_EQ(answer.kind, Answer::Kind::Value) << args.dump();
        EXPECT_EQ(app.exit_code(), code) << args.dump();
    }
}

}  // namespace
