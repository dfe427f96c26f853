/*
 * Tests the event side of the bridge. EventHub keeps listeners by page and event name and yields
 * one page callback per listener. ChannelIndex numbers channel messages, and PageBatch packs
 * callbacks into JSON arrays bounded by count and bytes. EventPlugin and ResourcesPlugin answer
 * page commands through an Invocation whose responder gathers Answers, while emitted events reach
 * FakeApp, which records their name, payload and label. Names marked as held keep their events in
 * the hub until a listener of that name arrives.
 */
#include "framework/core/events.hpp"

#include <gtest/gtest.h>

#include "framework/core/resources.hpp"
#include "support/fake_app.hpp"

namespace vistrel::fw {
namespace {

// The script a callback runs: it calls _cb with the handler and the JSON, but only if the global
// exists on the page.
std::string call(std::uint64_t id, const char* json) {
    return "window.__VISTREL__&&window.__VISTREL__._cb(" + std::to_string(id) + "," + json + ");";
}

// listen returns an id per listener. deliveries gives one entry per listener of the name, across
// pages, in the order registered, and an optional third argument limits it to one page. The data
// wraps the event name, listener id and payload.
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
    // unlisten needs both the name and the id the listener was given.
    EXPECT_FALSE(hub.unlisten("navigate", c)) << "an id of another event is not removed";
    EXPECT_TRUE(hub.unlisten("mcp://call", c));
    EXPECT_FALSE(hub.unlisten("mcp://call", c));
    EXPECT_TRUE(hub.listened("mcp://call"));
    EXPECT_FALSE(hub.listened("menu://command"));
    // listeners_gone counts pages forgotten while they listened to the name, so it is 0 before
    // forget_webview.
    EXPECT_EQ(hub.listeners_gone("mcp://call"), 0u);
    hub.forget_webview("main");
    EXPECT_TRUE(hub.deliveries("mcp://call", nullptr).empty());
    EXPECT_FALSE(hub.listened("mcp://call")) << "a reloaded page listens to nothing";
    EXPECT_FALSE(hub.listened("navigate"));
    // What was sent to the page that went away will never be answered; its waiters can tell.
    EXPECT_EQ(hub.listeners_gone("mcp://call"), 1u) << "once per page, however many listeners it had";
    EXPECT_EQ(hub.listeners_gone("menu://command"), 0u);
    hub.forget_webview("main");
    EXPECT_EQ(hub.listeners_gone("mcp://call"), 1u) << "a page that listened to nothing takes nothing";
}

// Each channel counts from 0 on its own. end carries the next index, so the page knows how many
// messages came before it; a channel with no messages ends at 0.
TEST(ChannelIndex, NumbersMessagesPerChannelAndEndsWithTheNextIndex) {
    ChannelIndex channels;
    EXPECT_EQ(channels.message(5, "a").script(), call(5, R"({"index":0,"message":"a"})"));
    EXPECT_EQ(channels.message(6, 1).script(), call(6, R"({"index":0,"message":1})"));
    EXPECT_EQ(channels.message(5, "b").script(), call(5, R"({"index":1,"message":"b"})"));
    EXPECT_EQ(channels.end(5).script(), call(5, R"({"index":2,"end":true})"));
    EXPECT_EQ(channels.end(7).script(), call(7, R"({"index":0,"end":true})"));
}

// Every batch a PageBatch gave, read back as the page reads it: [handler, data, ...].
struct Sent {
    std::vector<std::size_t> sizes;  // callbacks per batch
    std::vector<std::size_t> bytes;  // text per batch
    std::vector<std::pair<std::uint64_t, Json>> calls;
    // A batch is a flat array of handler and data in turns, so its length must be even, and half
    // of it is the callback count.
    void read(const std::string& batch) {
        Json list = Json::parse(batch);
        ASSERT_TRUE(list.is_array());
        ASSERT_EQ(list.size() % 2, 0u);
        sizes.push_back(list.size() / 2);
        bytes.push_back(batch.size());
        for (std::size_t i = 0; i < list.size(); i += 2)
            calls.emplace_back(list[i].get<std::uint64_t>(), list[i + 1]);
    }
};

// Channel 5 gets ten messages, channel 6 gets four (i = 0, 3, 6, 9), and one end follows, 15 in
// all. With at most four a batch that gives 4, 4, 4 and 3.
TEST(PageBatch, KeepsTheOrderAcrossBatchesAndEndsAChannelAfterItsMessages) {
    ChannelIndex channels;
    PageBatch batch({.max_callbacks = 4, .max_bytes = 1024 * 1024});
    Sent sent;
    std::vector<std::pair<std::uint64_t, Json>> expected;
    auto add = [&](const PageCallback& cb) {
        expected.emplace_back(cb.handler, Json::parse(cb.data));
        // add returns a batch only when one is complete. take then flushes what remains.
        if (auto full = batch.add(cb)) sent.read(*full);
    };
    for (int i = 0; i < 10; ++i) {
        add(channels.message(5, "frame " + std::to_string(i)));
        if (i % 3 == 0) add(channels.message(6, i));
    }
    add(channels.end(5));
    EXPECT_FALSE(batch.empty());
    if (auto rest = batch.take()) sent.read(*rest);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.take(), std::nullopt) << "an empty batch is not sent";

    EXPECT_EQ(sent.calls, expected) << "every callback once, in the order added";
    EXPECT_EQ(sent.sizes, (std::vector<std::size_t>{4, 4, 4, 3})) << "15 callbacks, at most 4 a batch";
    EXPECT_EQ(sent.calls.back(),
              (std::pair<std::uint64_t, Json>{5, Json::parse(R"({"index":10,"end":true})")}));
}

TEST(PageBatch, StaysWithinItsBytesAndSendsAnOversizedCallbackAlone) {
    PageBatch batch({.max_callbacks = 100, .max_bytes = 200});
    Sent sent;
    std::vector<std::pair<std::uint64_t, Json>> expected;
    auto add = [&](std::uint64_t handler, std::size_t length) {
        PageCallback cb = page_callback(handler, std::string(length, 'x'));
        expected.emplace_back(cb.handler, Json::parse(cb.data));
        if (auto full = batch.add(cb)) sent.read(*full);
    };
    // Six small callbacks fill two batches of three. The large one flushes the seventh alone and
    // then goes alone itself, and the last small one is left for take.
    for (int i = 0; i < 7; ++i) add(1, 50);
    add(2, 500);
    add(3, 50);
    if (auto rest = batch.take()) sent.read(*rest);

    EXPECT_EQ(sent.calls, expected);
    // 52 bytes of text and 3 of framing a callback: three fit in 200, the large one goes alone.
    EXPECT_EQ(sent.sizes, (std::vector<std::size_t>{3, 3, 1, 1, 1}));
    // Only batches of more than one callback are held to the bound, since a lone oversized
    // callback passes it.
    for (std::size_t i = 0; i < sent.sizes.size(); ++i) {
        if (sent.sizes[i] > 1) {
            EXPECT_LE(sent.bytes[i], 200u) << "batch " << i;
        }
    }
}

// A callback's handler is written as its digits, and they count toward the bound as the data does.
TEST(PageBatch, CountsTheHandlersDigitsTowardItsBytes) {
    PageBatch batch({.max_callbacks = 100, .max_bytes = 180});
    Sent sent;
    for (int i = 0; i < 4; ++i)
        if (auto full = batch.add(page_callback(1000000000, std::string(50, 'x')))) sent.read(*full);
    if (auto rest = batch.take()) sent.read(*rest);
    // 64 bytes a callback ("[" or ",", ten digits, ",", fifty letters in quotes): two fit in 180.
    EXPECT_EQ(sent.sizes, (std::vector<std::size_t>{2, 2}));
}

// The program's own caps: 256 callbacks or 512 KiB a batch.
TEST(PageBatch, TheProgramsCapsAre256CallbacksOr512KiB) {
    struct Case {
        const char* what;
        int count;
        std::size_t length;  // of each callback's text
        std::vector<std::size_t> sizes;
    };
    // 257 one-letter callbacks reach the count cap of 256 long before the byte cap.
    const Case cases[] = {
        {"small callbacks", 257, 1, {256, 1}},
        // 131,071 bytes a callback with its framing: four fit, with the closing "]".
        {"large callbacks", 5, 131066, {4, 1}},
    };
    for (const auto& c : cases) {
        // A default-made batch uses the program's caps.
        PageBatch batch;
        Sent sent;
        for (int i = 0; i < c.count; ++i)
            if (auto full = batch.add(page_callback(1, std::string(c.length, 'x')))) sent.read(*full);
        if (auto rest = batch.take()) sent.read(*rest);
        EXPECT_EQ(sent.sizes, c.sizes) << c.what;
    }
}

// Only a string of "__CHANNEL__:" followed by decimal digits gives an id. An empty number, a
// non-digit, a minus sign, a bare number or a plain string all give none.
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
    for (const char* ok : {"mcp://call", "deeplink://pending", "navigate", "a-b_c:d/e9", "AZaz09"})
        EXPECT_TRUE(valid_event_name(ok)) << ok;
    // The neighbours of the letters' and digits' ranges.
    for (const char* bad : {"", "a b", "a.b", "é", "x\"y", "@", "[", "`", "{", "a;"})
        EXPECT_FALSE(valid_event_name(bad)) << bad;
}

// The responder captures this, so a Call must stay where it was made for its answers to land in
// it.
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

// A command sent while no page listened (the page still loading or reloading) waits for the
// first listener of its name and reaches it then, in the order sent, once. Other events are not
// kept, nor is one that found a listener; of a flood, the newest 32 are kept.
TEST(EventPlugin, AHeldEventWaitsForItsListener) {
    testing::FakeApp app;
    EventHub hub;
    // Only names marked this way are held. deliveries_or_hold gives nothing while no page listens,
    // and stores the payload only for a held name.
    hub.hold_until_listened("navigate");
    EventPlugin plugin(hub);
    EXPECT_TRUE(hub.deliveries_or_hold("navigate", R"("new-chat")").empty());
    EXPECT_TRUE(hub.deliveries_or_hold("navigate", R"("decisions")").empty());
    EXPECT_TRUE(hub.deliveries_or_hold("mcp://call", "1").empty());
    auto listen = [&](const char* event, int handler) {
        Call c(app, "plugin:event|listen",
               Json{{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}});
        ASSERT_TRUE(plugin.handle("listen", c.inv, {}));
        ASSERT_EQ(c.answers.size(), 1u);
        EXPECT_EQ(c.answers[0].kind, Answer::Kind::Value);
    };
    // The first listener of a held name releases its held events to the app, in the order sent.
    listen("navigate", 7);
    ASSERT_EQ(app.events().size(), 2u);
    EXPECT_EQ(app.events()[0].name, "navigate");
    EXPECT_EQ(app.events()[0].payload, Json("new-chat"));
    EXPECT_EQ(app.events()[1].payload, Json("decisions"));
    listen("navigate", 8);
    listen("mcp://call", 9);
    EXPECT_EQ(app.events().size(), 2u) << "nothing goes twice, and an event not held was not kept";
    // Now both listeners, 7 and 8, get a delivery, and nothing is held.
    EXPECT_EQ(hub.deliveries_or_hold("navigate", R"("x")").size(), 2u);
    EXPECT_TRUE(hub.take_held("navigate").empty());

    EventHub flood;
    flood.hold_until_listened("navigate");
    // Forty held events keep only the newest 32, that is 8 through 39.
    for (int i = 0; i < 40; ++i) flood.deliveries_or_hold("navigate", std::to_string(i));
    auto kept = flood.take_held("navigate");
    ASSERT_EQ(kept.size(), 32u);
    EXPECT_EQ(kept.front(), "8");
    EXPECT_EQ(kept.back(), "39");
}

// The answer to listen is the listener id, read as 32 bits. emit reaches the app, and unlisten
// removes by event name and id.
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
        // A known command returns true even when its arguments fail, and the error text comes back
        // as the answer.
        ASSERT_TRUE(plugin.handle(b.command, c.inv, {}));
        ASSERT_EQ(c.answers.size(), 1u);
        EXPECT_EQ(c.answers[0].value, Json(b.error)) << b.args;
    }
    Call other(app, "plugin:event|nope", Json::object());
    // An unknown command name makes handle return false.
    EXPECT_FALSE(plugin.handle("nope", other.inv, {}));
}

// emit_to sends to the window its target names, by its label or as an object with one; a target
// without a label is every window.
TEST(EventPlugin, EmitToTheWindowItsTargetNames) {
    testing::FakeApp app;
    EventHub hub;
    EventPlugin plugin(hub);
    // A plain string is the label, an object gives its label field, and an object without one
    // sends with an empty label, meaning every window.
    const std::pair<Json, std::string> cases[] = {
        {"aside", "aside"},
        {{{"kind", "WebviewWindow"}, {"label", "main"}}, "main"},
        {{{"kind", "Any"}}, ""},
    };
    for (const auto& [target, label] : cases) {
        Call c(app, "plugin:event|emit_to", Json{{"event", "navigate"}, {"target", target}, {"payload", 5}});
        ASSERT_TRUE(plugin.handle("emit_to", c.inv, {}));
        ASSERT_EQ(c.answers.size(), 1u);
        EXPECT_EQ(c.answers[0].kind, Answer::Kind::Value) << target;
        ASSERT_FALSE(app.events().empty()) << target;
        const auto sent = app.events().back();
        EXPECT_EQ(sent.name, "navigate") << target;
        EXPECT_EQ(sent.payload, Json(5)) << target;
        EXPECT_EQ(sent.label, label) << target;
    }
    EXPECT_EQ(app.events().size(), 3u);
}

TEST(ResourcesPlugin, ClosesKnownResourcesOnce) {
    // Counts how many times close is called on the resource.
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
    // The first close removes the id, so the second finds nothing to close and answers that the id
    // is invalid.
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(first.answers[0].kind, Answer::Kind::Value);
    EXPECT_EQ(second.answers[0].value, Json("resource id " + std::to_string(rid) + " is invalid"));
    // Ids are 32 bits: the largest is an id (none such here), one past it is no id at all.
    const std::pair<std::uint64_t, std::string> beyond[] = {
        {4294967295u, "resource id 4294967295 is invalid"},
        {4294967296u, "command close missing required key rid"},
    };
    // 4294967295 fits 32 bits and is looked up, so it is reported invalid. 4294967296 cannot be
    // read as 32 bits, so the key counts as missing.
    for (const auto& [id, error] : beyond) {
        Call c(app, "plugin:resources|close", Json{{"rid", id}});
        ASSERT_TRUE(plugin.handle("close", c.inv, {}));
        ASSERT_EQ(c.answers.size(), 1u);
        EXPECT_EQ(c.answers[0].value, Json(error)) << id;
    }
}

}  // namespace
}  // namespace vistrel::fw
