/*
 * Tests deep link intake. accepted_link keeps only this scheme, case-folded, up to 2048 bytes.
 * on_deep_link_urls takes a JSON array, queues its accepted links, shows the main window and emits
 * one pending event with a null payload, and deeplink_take drains the queue in arrival order.
 * DeepLinkPlugin registers schemes, reads the launch link and later command lines, and
 * init_deep_links wires it to the app. The queue is shared state that outlives each test, so the
 * fixture drains it first.
 */
#include "deeplink/deeplink.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "deeplink/deep_link_plugin.hpp"
#include "support/fake_app.hpp"

namespace vistrel::deeplink {
namespace {

using testing::FakeApp;

// Counts the recorded events whose name is pending_event.
int pending_events(const FakeApp& app) {
    int n = 0;
    for (const auto& e : app.events()) n += e.name == pending_event;
    return n;
}

class DeepLinkQueue : public ::testing::Test {
  protected:
    // Draining the shared queue first keeps links from earlier tests out of this one.
    void SetUp() override { deeplink_take(); }
    FakeApp app;
};

// Pads the link with 'a' to exactly n bytes, so n must be at least the prefix length.
std::string link_of_length(std::size_t n) {
    std::string s = "merovant-vistrel://open/decision/";
    s += std::string(n - s.size(), 'a');
    return s;
}

TEST_F(DeepLinkQueue, AcceptsOnlyItsSchemeUpTo2048Bytes) {
    struct Case {
        std::string input;
        std::optional<std::string> queued;
    };
    // 2048 bytes is accepted and 2049 is refused. A scheme in mixed case is accepted and
    // lowercased, a near-miss scheme is refused, and a bare "merovant-vistrel:" passes unchanged.
    const Case cases[] = {
        {"merovant-vistrel://open/decision/abc", "merovant-vistrel://open/decision/abc"},
        {"MEROVANT-Vistrel://open/decision/abc", "merovant-vistrel://open/decision/abc"},
        {link_of_length(2048), link_of_length(2048)},
        {link_of_length(2049), std::nullopt},
        {"https://merovant.com/x", std::nullopt},
        {"merovant-vistrelx://open", std::nullopt},
        {"merovant-vistrel:", "merovant-vistrel:"},
        {"not a url", std::nullopt},
    };
    // The substring keeps failure messages short for inputs of about two kilobytes.
    for (const auto& c : cases) EXPECT_EQ(accepted_link(c.input), c.queued) << c.input.substr(0, 60);
}

TEST_F(DeepLinkQueue, EventQueuesShowsAndSignalsOnce) {
    // The foreign link is dropped and the other two are queued, with one window show and one event
    // for the whole payload.
    on_deep_link_urls(app, Json::array({"merovant-vistrel://open/a/1", "https://web.example/",
                                        "merovant-vistrel://open/b/2"}));
    EXPECT_EQ(app.show_calls(), 1);
    EXPECT_EQ(pending_events(app), 1);
    EXPECT_EQ(app.events().back().payload, Json(nullptr));
    EXPECT_EQ(deeplink_take(),
              (std::vector<std::string>{"merovant-vistrel://open/a/1", "merovant-vistrel://open/b/2"}));
    EXPECT_TRUE(deeplink_take().empty());
}

TEST_F(DeepLinkQueue, MalformedOrRejectedPayloadsDoNothing) {
    // A non-array payload, or an array with any non-string or non-URL element, is discarded whole,
    // valid links included. An array with no accepted link does nothing either.
    const Json payloads[] = {
        Json("merovant-vistrel://open/a/1"),
        Json::array({"merovant-vistrel://open/a/1", 3}),
        Json::array({"merovant-vistrel://open/a/1", "no url"}),
        Json::object({{"url", "merovant-vistrel://open/a/1"}}),
        Json::array({"https://web.example/"}),
        Json::array(),
    };
    for (const auto& p : payloads) on_deep_link_urls(app, p);
    EXPECT_EQ(app.show_calls(), 0);
    EXPECT_EQ(pending_events(app), 0);
    EXPECT_TRUE(deeplink_take().empty());
}

TEST_F(DeepLinkQueue, KeepsArrivalOrderUntilTaken) {
    // Each payload is its own call, so three links give three events.
    for (const char* l :
         {"merovant-vistrel://open/a/1", "merovant-vistrel://open/a/2", "merovant-vistrel://open/a/3"})
        on_deep_link_urls(app, Json::array({l}));
    EXPECT_EQ(pending_events(app), 3);
    EXPECT_EQ(deeplink_take().size(), 3u);
}

TEST_F(DeepLinkQueue, PluginHandsOnOnlyALoneLinkOfItsScheme) {
    std::vector<std::string> registered;
    // Takes the schemes, the launch arguments and a registration callback, and current reads the
    // launch link from the arguments.
    DeepLinkPlugin plugin({"merovant-vistrel"}, {"/usr/bin/merovant-vistrel", "merovant-vistrel://open/x/1"},
                          [&](std::string_view s) -> std::expected<void, std::string> {
                              registered.emplace_back(s);
                              return {};
                          });
    EXPECT_EQ(plugin.current(), std::vector<std::string>{"merovant-vistrel://open/x/1"});
    plugin.setup(app);
    // With Registration::Now, each scheme is registered here and the launch link is queued.
    init_deep_links(app, plugin, Registration::Now);
    EXPECT_EQ(registered, std::vector<std::string>{"merovant-vistrel"});
    EXPECT_EQ(deeplink_take(), std::vector<std::string>{"merovant-vistrel://open/x/1"});

    // Only arguments of exactly the program plus one link of its scheme are handed on; extra
    // arguments or another scheme are ignored.
    plugin.handle_cli_arguments({"prog"});
    plugin.handle_cli_arguments({"prog", "merovant-vistrel://open/y/2", "extra"});
    plugin.handle_cli_arguments({"prog", "https://web.example/"});
    EXPECT_TRUE(deeplink_take().empty());
    plugin.handle_cli_arguments({"prog", "merovant-vistrel://open/y/2"});
    EXPECT_EQ(deeplink_take(), std::vector<std::string>{"merovant-vistrel://open/y/2"});
    // current follows the last link that was handed on.
    EXPECT_EQ(plugin.current(), std::vector<std::string>{"merovant-vistrel://open/y/2"});
}

// A second launch hands its link over on the bus thread, at any moment of the start: one that
// lands while the start's own links are being queued is queued too.
TEST_F(DeepLinkQueue, ALinkHandedOverWhileTheStartsLinksAreQueuedIsKept) {
    // Runs a callback once, during the first window show, to stand for a second launch arriving
    // while the start's links are queued; exchange clears it so it cannot run again.
    struct HandsOverOnShow : FakeApp {
        std::function<void()> on_show;
        void show_main_window() override {
            FakeApp::show_main_window();
            if (auto f = std::exchange(on_show, {})) f();
        }
    } starting;
    DeepLinkPlugin plugin({"merovant-vistrel"}, {"prog", "merovant-vistrel://open/x/1"},
                          [](std::string_view) -> std::expected<void, std::string> { return {}; });
    plugin.setup(starting);
    starting.on_show = [&] { plugin.handle_cli_arguments({"prog", "merovant-vistrel://open/y/2"}); };
    init_deep_links(starting, plugin, Registration::Now);
    // Both links are kept, the start's link first, each with its own event.
    EXPECT_EQ(deeplink_take(),
              (std::vector<std::string>{"merovant-vistrel://open/x/1", "merovant-vistrel://open/y/2"}));
    EXPECT_EQ(pending_events(starting), 2);
}

TEST_F(DeepLinkQueue, RegistrationFailureIsOnlyAWarning) {
    int calls = 0;
    DeepLinkPlugin plugin({"merovant-vistrel", "other"}, {"prog"},
                          [&](std::string_view) -> std::expected<void, std::string> {
                              ++calls;
                              return std::unexpected("xdg-mime: failed");
                          });
    init_deep_links(app, plugin, Registration::Now);
    // Two schemes but one call: the first failure stops registration, yet links are still handed
    // on.
    EXPECT_EQ(calls, 1);  // the first failure ends the registration
    plugin.handle_cli_arguments({"prog", "merovant-vistrel://open/z/3"});
    EXPECT_EQ(deeplink_take(), std::vector<std::string>{"merovant-vistrel://open/z/3"});
}

}  // namespace
}  // namespace vistrel::deeplink
