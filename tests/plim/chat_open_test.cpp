#include "plim/chat_open.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "fake_platform.hpp"
#include "plim/event_signing.hpp"
#include "test_keys.hpp"

namespace vistrel::plim {
namespace {

using testing::other_pub;
using testing::other_secret;
using testing::pub;
using testing::secret;

using std::chrono::milliseconds;
using testing::FakePlatform;
using testing::RecordedRequest;
using testing::Reply;

// Virtual time: sleeping advances it at once.
class FakeClock final : public OpenClock {
  public:
    std::chrono::steady_clock::time_point now() override {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    void sleep_for(milliseconds d) override {
        std::lock_guard lock(m_mutex);
        m_now += d;
        m_sleeps.push_back(d);
    }
    milliseconds elapsed() {
        std::lock_guard lock(m_mutex);
        return std::chrono::duration_cast<milliseconds>(m_now - m_start);
    }
    std::vector<milliseconds> sleeps() {
        std::lock_guard lock(m_mutex);
        return m_sleeps;
    }

  private:
    std::mutex m_mutex;
    const std::chrono::steady_clock::time_point m_start{std::chrono::hours(1)};
    std::chrono::steady_clock::time_point m_now{m_start};
    std::vector<milliseconds> m_sleeps;
};

std::string terminal(std::string_view state_data, std::string_view status = "success") {
    return R"({"workflow_id":"wf-1","is_terminal":true,"terminal_status":")" + std::string(status) +
           R"(","state_data":)" + std::string(state_data) + "}";
}
std::string state_with_key(std::string_view key = pub) {
    return R"({"public_key":")" + std::string(key) + R"(","relay_url":"wss://relay.example"})";
}

struct Script {
    Reply bootstrap =
        Reply::json(R"({"enabled":true,"entrypoints":{"open":"chat.open"},"relay_url":"wss://relay"})");
    Reply start = Reply::json(R"({"workflow_id":"wf-1","is_terminal":false})");
    std::function<Reply(int)> poll = [](int) { return Reply::json(R"({"is_terminal":false})"); };
    Reply reveal = Reply::json(R"({"code":"no_reveal"})", 404);
};

class ChatOpen : public ::testing::Test {
  protected:
    void SetUp() override {
        server.set_handler([this](const RecordedRequest& r) {
            {
                std::lock_guard lock(mutex);
                times.push_back(clock.elapsed());
            }
            const std::string path = r.path();
            if (path == "/api/auth/end-user/chat") return script.bootstrap;
            if (path == "/api/workflows/start") return script.start;
            if (path.ends_with("/reveal")) return script.reveal;
            if (path.starts_with("/api/workflows/")) return script.poll(++polls);
            return Reply::json("{}", 404);
        });
    }

    std::expected<Json, std::string> open(std::optional<std::string> display_name = std::nullopt,
                                          std::string_view token = "member-token") {
        const OpenRequest request{"merovant_client-1", token, std::move(display_name)};
        return open_and_store(connections, "conn", endpoints, request, clock);
    }

    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }

    FakeClock clock;
    Script script;
    FakePlatform server;
    PlatformEndpoints endpoints{server.base(), FakePlatform::ca_file()};
    Connections connections;
    std::mutex mutex;
    std::vector<milliseconds> times;
    int polls = 0;
};

TEST_F(ChatOpen, PollsUntilTerminalAndStoresTheSession) {
    script.start = Reply::json(R"({"workflow_id":"wf 1/2","is_terminal":false})");
    script.poll = [](int n) {
        if (n < 2) return Reply::json(R"({"is_terminal":false,"state_data":{"temporary_view_token":""}})");
        return Reply::json(terminal(
            R"({"temporary_view_token":")" + std::string(secret) + R"(","public_key":")" + std::string(pub) +
            R"(","conversation":{"temporary_view_token":"x","id":"c1","title":"t"},)"
            R"("channels":[{"temporary_view_token":"y","whatsapp":{"bound":true}}]})"));
    };
    auto opened = open();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(
        to_json(*opened),
        R"({"public_key":")" + std::string(pub) +
            R"(","bootstrap":{"enabled":true,"entrypoints":{"open":"chat.open"},"relay_url":"wss://relay"},)"
            R"("state_data":{"channels":[{"whatsapp":{"bound":true}}],"public_key":")" +
            std::string(pub) + R"(","conversation":{"title":"t","id":"c1"}},"session":1})");

    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /api/auth/end-user/chat?client_key=merovant_client-1",
                                                 "POST /api/workflows/start", "GET /api/workflows/wf%201%2F2",
                                                 "GET /api/workflows/wf%201%2F2"}));
    const auto seen = server.requests();
    EXPECT_EQ(seen[0].header("authorization"), "");
    EXPECT_EQ(seen[1].body,
              R"({"workflow_type":"chat.open","initial_data":{},"triggered_by":"api","wait_ms":20000})");
    EXPECT_EQ(seen[1].header("content-type"), "application/json");
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].header("authorization"), "Bearer member-token");
    EXPECT_EQ(clock.sleeps(), (std::vector<milliseconds>{milliseconds(700), milliseconds(700)}));
    EXPECT_EQ(times, (std::vector<milliseconds>{milliseconds(0), milliseconds(0), milliseconds(700),
                                                milliseconds(1400)}));

    auto stored = connections.session("conn");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ((*stored)->public_key(), pub);
}

TEST_F(ChatOpen, DisplayNameIsSentOnlyWhenNotBlank) {
    script.start = Reply::json(
        terminal(state_with_key()).insert(1, R"("temporary_view_token":")" + std::string(secret) + "\","));
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "{}"}, {"", "{}"}, {" \t ", "{}"}, {"  Ann  ", R"({"display_name":"  Ann  "})"}};
    for (const auto& [name, initial] : cases) {
        ASSERT_TRUE(open(name).has_value());
        EXPECT_EQ(server.requests().back().body, R"({"workflow_type":"chat.open","initial_data":)" + initial +
                                                     R"(,"triggered_by":"api","wait_ms":20000})");
    }
}

TEST_F(ChatOpen, CredentialInTheTerminalStartAnswerNeedsNoPollOrReveal) {
    script.start = Reply::json(R"({"workflow_id":"wf-1","is_terminal":true,"terminal_status":"success",)"
                               R"("result":{"a":{"b":{"temporary_view_token":")" +
                               std::string(secret) + R"("}}},"state_data":)" + state_with_key() + "}");
    ASSERT_TRUE(open().has_value());
    EXPECT_EQ(paths().size(), 2u);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(ChatOpen, RevealWhenTheAnswersHoldNoUsableCredential) {
    script.start =
        Reply::json(R"({"workflow_id":"wf-1","is_terminal":false,"temporary_view_token":"[VAULT:abc]"})");
    script.poll = [](int) { return Reply::json(terminal(state_with_key())); };
    script.reveal = Reply::json(R"({"revealed":{"other":"1","step.open.temporary_view_token":")" +
                                std::string(secret) + R"("}})");
    auto opened = open();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(paths().back(), "POST /api/workflows/wf-1/reveal");
    const auto reveal = server.requests().back();
    EXPECT_EQ(reveal.header("authorization"), "Bearer member-token");
    EXPECT_EQ(reveal.body, "");
}

TEST_F(ChatOpen, FailuresAndTheirTexts) {
    const std::string good_start =
        terminal(state_with_key()).insert(1, R"("temporary_view_token":")" + std::string(secret) + "\",");
    struct Case {
        std::string name;
        std::function<void(Script&)> arrange;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"enabled as a string",
         [](Script& s) { s.bootstrap = Reply::json(R"({"enabled":"true","entrypoints":{"open":"o"}})"); },
         "chat_not_enabled"},
        {"empty entry point",
         [](Script& s) { s.bootstrap = Reply::json(R"({"enabled":true,"entrypoints":{"open":""}})"); },
         "chat_not_enabled"},
        {"bootstrap not json",
         [](Script& s) { s.bootstrap = Reply{.body = "<html/>", .content_type = "text/html"}; },
         "chat_not_enabled"},
        {"bootstrap refused",
         [](Script& s) { s.bootstrap = Reply::json(R"({"code":"NOT_EXPOSED_TO_END_USERS"})", 403); },
         "chat_bootstrap_failed: HTTP 403 (NOT_EXPOSED_TO_END_USERS)"},
        {"start refused", [](Script& s) { s.start = Reply::json(R"({"code":"forbidden"})", 403); },
         "chat_open_failed: HTTP 403 (forbidden)"},
        {"poll fails",
         [](Script& s) { s.poll = [](int) { return Reply{.status = 500, .body = "<html/>"}; }; },
         "chat_open_failed: HTTP 500"},
        {"no workflow id", [](Script& s) { s.start = Reply::json(R"({"is_terminal":false})"); },
         "chat_open_failed: no workflow id"},
        {"workflow failed with a nested reason",
         [](Script& s) {
             s.start =
                 Reply::json(terminal(R"({"x":{"failure_reason":"NOT_EXPOSED_TO_END_USERS"}})", "failed"));
         },
         "chat_open_failed: NOT_EXPOSED_TO_END_USERS"},
        {"reason beside the state data",
         [](Script& s) {
             s.start = Reply::json(
                 R"({"is_terminal":true,"terminal_status":"failed","failure_reason":"r","state_data":{}})");
         },
         "chat_open_failed: unknown"},
        {"no terminal status", [](Script& s) { s.start = Reply::json(R"({"is_terminal":true})"); },
         "chat_open_failed: unknown"},
        {"reveal refused", [](Script& s) { s.start = Reply::json(terminal(state_with_key())); },
         "chat_reveal_failed: HTTP 404 (no_reveal)"},
        {"reveal stops at the first credential member",
         [&](Script& s) {
             s.start = Reply::json(terminal(state_with_key()));
             s.reveal =
                 Reply::json(R"({"revealed":{"a.temporary_view_token":"[VAULT:x]","temporary_view_token":")" +
                             std::string(secret) + R"("}})");
         },
         "chat_credential_missing"},
        {"revealed not an object",
         [&](Script& s) {
             s.start = Reply::json(terminal(state_with_key()));
             s.reveal = Reply::json(R"({"revealed":")" + std::string(secret) + R"("})");
         },
         "chat_credential_missing"},
        {"credential not a key",
         [](Script& s) {
             s.start = Reply::json(terminal(state_with_key()).insert(1, R"("temporary_view_token":"zz",)"));
         },
         "private_key_invalid"},
        {"another public key",
         [&](Script& s) {
             s.start =
                 Reply::json(std::string(good_start).replace(good_start.find(pub), pub.size(), other_pub));
         },
         "chat_credential_mismatch"},
        {"public key in upper case",
         [&](Script& s) {
             std::string upper(pub);
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             s.start = Reply::json(std::string(good_start).replace(good_start.find(pub), pub.size(), upper));
         },
         "chat_credential_mismatch"},
        {"public key beside the state data",
         [&](Script& s) {
             s.start = Reply::json(R"({"is_terminal":true,"terminal_status":"success","public_key":")" +
                                   std::string(pub) + R"(","temporary_view_token":")" + std::string(secret) +
                                   R"(","state_data":{}})");
         },
         "chat_credential_mismatch"},
    };
    // An earlier session of the connection survives every failure.
    auto earlier = derive_chat_keys(other_secret);
    ASSERT_TRUE(earlier.has_value());
    for (const auto& c : cases) {
        connections.put("conn", *earlier, connections.next_serial());
        script = Script{};
        c.arrange(script);
        auto opened = open();
        ASSERT_FALSE(opened.has_value()) << c.name;
        EXPECT_EQ(opened.error(), c.error) << c.name;
        EXPECT_EQ((*connections.session("conn"))->public_key(), other_pub) << c.name;
    }
}

TEST_F(ChatOpen, TransportFailuresAreTheClientsOwnText) {
    auto bad_token = open(std::nullopt, "line\nbreak");
    ASSERT_FALSE(bad_token.has_value());
    EXPECT_EQ(bad_token.error(), "invalid value for the request header Authorization");
    EXPECT_EQ(paths(),
              (std::vector<std::string>{"GET /api/auth/end-user/chat?client_key=merovant_client-1"}));

    script.bootstrap = Reply{.fault = Reply::Fault::Drop};
    auto dropped = open();
    ASSERT_FALSE(dropped.has_value());
    EXPECT_TRUE(dropped.error().starts_with("request to " + server.base() + "/api/auth/end-user/chat"))
        << dropped.error();

    script = Script{};
    script.start = Reply{.status = 200, .body = "{", .fault = Reply::Fault::Truncate};
    auto cut = open();
    ASSERT_FALSE(cut.has_value());
    EXPECT_TRUE(cut.error().starts_with("chat_open_failed: reading the answer of ")) << cut.error();
}

TEST_F(ChatOpen, GivesUpAfterTheDeadlineAndNeverBefore) {
    auto opened = open();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "chat_open_timeout");
    // 107 polls bring the clock to 74.9 s, still within the deadline; the 108th passes it.
    EXPECT_EQ(polls, 108);
    EXPECT_EQ(clock.elapsed(), milliseconds(108 * 700));
    ASSERT_GE(times.size(), 3u);
    EXPECT_EQ(times[2], milliseconds(700));
    for (auto sleep : clock.sleeps()) EXPECT_EQ(sleep, milliseconds(700));
}

TEST_F(ChatOpen, TerminalAnswerIsAcceptedWhenItArrivesLate) {
    script.start =
        Reply::json(R"({"workflow_id":"wf-1","temporary_view_token":")" + std::string(secret) + R"("})");
    script.poll = [](int n) {
        if (n < 107) return Reply::json(R"({"is_terminal":false})");
        return Reply::json(terminal(state_with_key()));
    };
    ASSERT_TRUE(open().has_value());
    EXPECT_EQ(polls, 107);
}

TEST(ChatOpenRealClock, WaitsTheInjectedIntervalsOnTheSteadyClock) {
    FakePlatform server([](const RecordedRequest& r) {
        if (r.path() == "/api/auth/end-user/chat")
            return Reply::json(R"({"enabled":true,"entrypoints":{"open":"o"}})");
        return Reply::json(R"({"workflow_id":"w","is_terminal":false})");
    });
    Connections connections;
    const auto started = std::chrono::steady_clock::now();
    auto opened = open_and_store(connections, "c", PlatformEndpoints{server.base(), FakePlatform::ca_file()},
                                 OpenRequest{"k", "t", std::nullopt}, steady_open_clock(),
                                 OpenTimings{milliseconds(100), milliseconds(500)});
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "chat_open_timeout");
    EXPECT_GE(waited, milliseconds(500));
    EXPECT_LT(waited, milliseconds(60000));  // it gives up: one generous bound
    const auto polls = server.requests().size() - 2;
    EXPECT_GE(polls, 3u);
    EXPECT_LE(polls, 6u);
}

TEST(ChatOpenHelpers, FindJsonKeySearchesObjectsFourLevelsDown) {
    const Json doc = Json::parse(R"({"a":{"k":null,"b":{"c":{"d":{"k":"deep"}}}},"k2":"",
        "x":[{"k":"in array"}],"y":{"k":""},"z":{"k":"later"}})");
    EXPECT_EQ(*find_json_key(doc, "k"), "deep");  // earlier sibling first, though deeper
    EXPECT_EQ(find_json_key(Json::parse(R"({"a":{"b":{"c":{"d":{"e":{"k":"5"}}}}}})"), "k"), nullptr);
    EXPECT_EQ(*find_json_key(Json::parse(R"({"a":{"b":{"c":{"d":{"k":"4"}}}}})"), "k"), "4");
    EXPECT_EQ(find_json_key(Json::parse(R"({"x":[{"k":"in array"}]})"), "k"), nullptr);
    EXPECT_EQ(*find_json_key(Json::parse(R"({"k":5,"a":{"k":"s"}})"), "k"), 5);
    EXPECT_EQ(usable_credential(find_json_key(Json::parse(R"({"k":5,"a":{"k":"s"}})"), "k")), std::nullopt);
}

TEST(ChatOpenHelpers, StripViewTokenMovesTheLastMemberIntoThePlace) {
    Json doc = Json::parse(
        R"({"temporary_view_token":"s","a":1,"b":[{"c":2,"temporary_view_token":"t","d":3}],"e":{"temporary_view_token":"u"}})");
    strip_view_token(doc);
    EXPECT_EQ(to_json(doc), R"({"e":{},"a":1,"b":[{"c":2,"d":3}]})");
    Json last = Json::parse(R"({"a":1,"temporary_view_token":"x"})");
    strip_view_token(last);
    EXPECT_EQ(to_json(last), R"({"a":1})");
}

}  // namespace
}  // namespace vistrel::plim
