#include "framework/core/events.hpp"

#include <gtest/gtest.h>

#include "framework/core/resources.hpp"
#include "support/fake_app.hpp"

namespace vistrel::fw {
namespace {

std::string call(std::uint64_t id, const char* json) {
    return "window.__VISTREL__&&window.__VISTREL__._cb(" + std::to_string(id) + "," + json + ");";
}

TEST(EventHub, DeliversToListenersOfTheNameInOrder) {
    EventHub hub;
    auto a = hub.listen("main", "mcp://call", 11);
    hub.listen("main", "navigate", 12);
    auto c = hub.listen("other", "mcp://call", 13);
    auto d = hub.listen("main", "mcp://call", 14);
    auto got = hub.deliveries("mcp://call", Json::parse(R"({"id":1})"));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(
        got[0].callback.script(),
        call(11, (R"({"event":"mcp://call","id":)" + std::to_string(a) + R"(,"payload":{"id":1}})").c_str()));
    EXPECT_EQ(got[1].webview, "other");
    EXPECT_EQ(
        got[2].callback.script(),
        call(14, (R"({"event":"mcp://call","id":)" + std::to_string(d) + R"(,"payload":{"id":1}})").c_str()));

    EXPECT_EQ(hub.deliveries("mcp://call", nullptr, "other").size(), 1u);
    EXPECT_FALSE(hub.unlisten("navigate", c)) << "an id of another event is not removed";
    EXPECT_TRUE(hub.unlisten("mcp://call", c));
    EXPECT_FALSE(hub.unlisten("mcp://call", c));
    hub.forget_webview("main");
    EXPECT_TRUE(hub.deliveries("mcp://call", nullptr).empty());
}

TEST(ChannelIndex, NumbersMessagesPerChannelAndEndsWithTheNextIndex) {
    ChannelIndex channels;
    EXPECT_EQ(channels.message(5, "a").script(), call(5, R"({"index":0,"message":"a"})"));
    EXPECT_EQ(channels.message(6, 1).script(), call(6, R"({"index":0,"message":1})"));
    EXPECT_EQ(channels.message(5, "b").script(), call(5, R"({"index":1,"message":"b"})"));
    EXPECT_EQ(channels.end(5).script(), call(5, R"({"index":2,"end":true})"));
    EXPECT_EQ(channels.end(7).script(), call(7, R"({"index":0,"end":true})"));
}

TEST(ChannelIdOf, ReadsOnlyWellFormedChannelArguments) {
    struct Case {
        Json arg;
        std::optional<std::uint64_t> id;
    };
    const std::vector<Case> cases = {
        {"__CHANNEL__:42", 42},
        {"__CHANNEL__:", std::nullopt},
        {"__CHANNEL__:4x", std::nullopt},
        {"__CHANNEL__:-1", std::nullopt},
        {42, std::nullopt},
        {"42", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(channel_id_of(c.arg), c.id) << c.arg.dump();
}

TEST(ValidEventName, AllowsTheProgramsNames) {
    for (const char* ok : {"mcp://call", "deeplink://pending", "navigate", "a-b_c:d/e9"})
        EXPECT_TRUE(valid_event_name(ok)) << ok;
    for (const char* bad : {"", "a b", "a.b", "é", "x\"y"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}

struct Call {
    std::vector<Answer> answers;
    Invocation inv;
    Call(testing::FakeApp& app, std::string command, Json args) {
        inv.command = std::move(command);
        inv.payload = std::move(args);
        inv.app = &app;
        inv.responder = std::make_shared<Responder>([this](Answer a) { answers.push_back(std::move(a)); });
    }
};

TEST(EventPlugin, ListenUnlistenAndEmitThroughTheApp) {
    testing::FakeApp app;
    EventHub hub;
    EventPlugin plugin(hub);
    Call listen(app, "plugin:event|listen",
                Json::parse(R"({"event":"navigate","target":{"kind":"Any"},"handler":77})"));
    ASSERT_TRUE(plugin.handle("listen", listen.inv, {}));
    ASSERT_EQ(listen.answers.size(), 1u);
    auto id = listen.answers[0].value.get<std::uint32_t>();
    EXPECT_EQ(hub.deliveries("navigate", "x").size(), 1u);

    Call emit(app, "plugin:event|emit", Json::parse(R"({"event":"navigate","payload":"decisions"})"));
    ASSERT_TRUE(plugin.handle("emit", emit.inv, {}));
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].name, "navigate");
    EXPECT_EQ(app.events()[0].payload, Json("decisions"));

    Call unlisten(app, "plugin:event|unlisten", Json{{"event", "navigate"}, {"eventId", id}});
    ASSERT_TRUE(plugin.handle("unlisten", unlisten.inv, {}));
    EXPECT_EQ(unlisten.answers[0].kind, Answer::Kind::Value);
    EXPECT_TRUE(hub.deliveries("navigate", "x").empty());

    struct Bad {
        const char* command;
        const char* args;
        const char* error;
    };
    const std::vector<Bad> bad = {
        {"listen", R"({"handler":1})", "command plugin:event|listen missing required key event"},
        {"listen", R"({"event":"a b","handler":1})",
         "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."},
        {"listen", R"({"event":"a"})", "command listen missing required key handler"},
        {"unlisten", R"({"event":"a"})", "command unlisten missing required key eventId"},
    };
    for (const auto& b : bad) {
        Call c(app, std::string("plugin:event|") + b.command, Json::parse(b.args));
        ASSERT_TRUE(plugin.handle(b.command, c.inv, {}));
        ASSERT_EQ(c.answers.size(), 1u);
        EXPECT_EQ(c.answers[0].value, Json(b.error)) << b.args;
    }
    Call other(app, "plugin:event|nope", Json::object());
    EXPECT_FALSE(plugin.handle("nope", other.inv, {}));
}

TEST(ResourcesPlugin, ClosesKnownResourcesOnce) {
    struct Counted : Resource {
        int* closes;
        explicit Counted(int* c) : closes(c) {}
        void close() override { ++*closes; }
    };
    testing::FakeApp app;
    int closes = 0;
    auto rid = app.resources().add(std::make_shared<Counted>(&closes));
    ResourcesPlugin plugin;
    Call first(app, "plugin:resources|close", Json{{"rid", rid}});
    ASSERT_TRUE(plugin.handle("close", first.inv, {}));
    Call second(app, "plugin:resources|close", Json{{"rid", rid}});
    ASSERT_TRUE(plugin.handle("close", second.inv, {}));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(first.answers[0].kind, Answer::Kind::Value);
    EXPECT_EQ(second.answers[0].value, Json("resource id " + std::to_string(rid) + " is invalid"));
}

}  // namespace
}  // namespace vistrel::fw
