/*
 * Tests that a Responder hands exactly one Answer to its callback, and that route_invocation ends
 * every path through a command in one answer. The first resolve or reject wins and later ones are
 * ignored. A responder destroyed without answering sends an Error holding Responder::dropped_text.
 * The router asks Routes.admit for scopes, resolves "plugin:name|command" through Routes.plugin
 * and other commands through Routes.dispatch. It turns a refusal, a missing target, an unhandled
 * command or an exception into an Error text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/core/invocation.hpp"
#include "framework/core/router.hpp"
#include "support/fake_app.hpp"

namespace vistrel::fw {
namespace {

// Collects what each responder it makes answers; the callback captures this, so every responder
// must be gone before the Recorder is.
struct Recorder {
    std::vector<Answer> answers;
    std::shared_ptr<Responder> responder() {
        return std::make_shared<Responder>([this](Answer a) { answers.push_back(std::move(a)); });
    }
};

TEST(Responder, FirstAnswerWinsAndLaterOnesAreIgnored) {
    Recorder rec;
    auto r = rec.responder();
    r->resolve(Json(1));
    r->reject("late");
    r->resolve_bytes({1, 2});
    r.reset();  // dropping an answered responder adds nothing
    ASSERT_EQ(rec.answers.size(), 1u);
    EXPECT_EQ(rec.answers[0].kind, Answer::Kind::Value);
    EXPECT_EQ(rec.answers[0].value, Json(1));
}

TEST(Responder, DroppedWithoutAnswerRejects) {
    Recorder rec;
    // The discarded result was the only shared_ptr, so the responder dies at the end of that
    // statement and its drop answer is already recorded.
    rec.responder();  // the temporary goes at once
    ASSERT_EQ(rec.answers.size(), 1u);
    EXPECT_EQ(rec.answers[0].kind, Answer::Kind::Error);
    EXPECT_EQ(rec.answers[0].value, Json(std::string(Responder::dropped_text)));
}

// Twenty rounds of four threads racing on one responder each: an extra resolve getting through, or
// a drop answer after one, would push the count past 20.
TEST(Responder, RacingThreadsGiveExactlyOneAnswer) {
    std::atomic<int> count{0};
    for (int round = 0; round < 20; ++round) {
        auto r = std::make_shared<Responder>([&](Answer) { ++count; });
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) threads.emplace_back([r, i] { r->resolve(Json(i)); });
        for (auto& t : threads) t.join();
    }
    EXPECT_EQ(count.load(), 20);
}

class OnePlugin : public Plugin {
  public:
    std::string_view name() const override { return "demo"; }
    bool handle(std::string_view command, Invocation& inv, const Scopes&) override {
        if (command == "ok") {
            inv.responder->resolve(Json("done"));
            return true;
        }
        if (command == "throws") throw std::runtime_error("boom");
        if (command == "keeps") return true;  // never answers; the responder drop must
        return false;
    }
};

// A missing plugin, a command with no part after the bar and a handler returning false all share
// the not-found text. Only the ACL refusal and an exception get texts of their own, the latter
// starting lowercase.
TEST(Router, EveryPathEndsInOneAnswer) {
    struct Case {
        std::string command;
        Answer::Kind kind;
        Json value;
    };
    const std::vector<Case> cases = {
        {"plugin:demo|ok", Answer::Kind::Value, Json("done")},
        {"plugin:process|exit", Answer::Kind::Error, Json("Command plugin:process|exit not allowed by ACL")},
        {"plugin:ghost|run", Answer::Kind::Error, Json("Command plugin:ghost|run not found")},
        {"plugin:demo|other", Answer::Kind::Error, Json("Command plugin:demo|other not found")},
        {"plugin:demo", Answer::Kind::Error, Json("Command plugin:demo not found")},
        {"plugin:demo|throws", Answer::Kind::Error, Json("command plugin:demo|throws failed: boom")},
        {"plugin:demo|keeps", Answer::Kind::Error, Json(std::string(Responder::dropped_text))},
        {"own_command", Answer::Kind::Value, Json(7)},
        {"unknown_command", Answer::Kind::Error, Json("Command unknown_command not found")},
    };
    OnePlugin plugin;
    std::vector<std::string> admitted_labels;
    Routes routes;
    routes.admit = [&](std::string_view cmd, std::string_view label) -> std::optional<Scopes> {
        admitted_labels.emplace_back(label);
        if (cmd.starts_with("plugin:process|")) return std::nullopt;
        return Scopes{};
    };
    routes.plugin = [&](std::string_view name) -> Plugin* { return name == "demo" ? &plugin : nullptr; };
    routes.dispatch = [](Invocation& inv) {
        if (inv.command != "own_command") return false;
        inv.responder->resolve(Json(7));
        return true;
    };
    testing::FakeApp app;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Recorder rec;
        {
            Invocation inv;
            inv.command = c.command;
            inv.app = &app;
            inv.responder = rec.responder();
            route_invocation(inv, routes);
        }
        ASSERT_EQ(rec.answers.size(), 1u);
        EXPECT_EQ(rec.answers[0].kind, c.kind);
        EXPECT_EQ(rec.answers[0].value, c.value);
    }
    // No invocation here sets a label, yet every admit call must see "main".
    for (auto& label : admitted_labels) EXPECT_EQ(label, "main");
}

}  // namespace
}  // namespace vistrel::fw
