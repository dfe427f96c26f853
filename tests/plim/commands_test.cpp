// The plim_ command bodies as the dispatcher calls them: arguments already read, the managed
// Connections taken from the application's state, the platform reached through the test hooks.
#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/command.hpp"
#include "fake_platform.hpp"
#include "plim/connections.hpp"
#include "plim/event_signing.hpp"
#include "plim/keys.hpp"
#include "support/command_call.hpp"
#include "support/fake_app.hpp"
#include "support/test_hooks.hpp"
#include "test_keys.hpp"

namespace vistrel::plim {
namespace {

using testing::other_pub;
using testing::other_secret;
using testing::pub;
using testing::secret;

using testing::FakePlatform;
using testing::RecordedRequest;
using testing::Reply;

class PlimCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        cmd::register_plim_commands(bodies);
        app.state().manage(connections);
        hooks->api_base = server.base();
        hooks->platform_ca = FakePlatform::ca_file();
        server.set_handler([this](const RecordedRequest& r) {
            const std::string path = r.path();
            if (path == "/config.json")
                return Reply::json(R"({"client_key":"merovant_abcdefgh","app_name":"Cfg"})");
            if (path == "/api/auth/end-user/branding") return Reply::json(R"({"display_name":"Brand"})");
            if (path == "/api/auth/end-user/chat")
                return Reply::json(R"({"enabled":true,"entrypoints":{"open":"o"}})");
            return Reply::json(R"({"is_terminal":true,"terminal_status":"success","temporary_view_token":")" +
                               credential + R"(","state_data":{"public_key":")" + state_key + R"("}})");
        });
    }

    template <class C>
    cmd::Result call(const C& args) {
        return vistrel::testing::call_body(bodies, app, args);
    }

    FakePlatform server;
    vistrel::testing::InstalledHooks hooks;
    vistrel::testing::FakeApp app;
    std::shared_ptr<Connections> connections = std::make_shared<Connections>();
    cmd::Bodies bodies;
    std::string credential{secret};
    std::string state_key{pub};
};

TEST_F(PlimCommands, EveryChatCommandIsBound) {
    for (const auto& entry : cmd::command_table()) {
        if (entry.name.starts_with("plim_")) {
            EXPECT_TRUE(bodies.bound(cmd::command_index(entry))) << entry.name;
        }
    }
}

TEST_F(PlimCommands, UserAgentAndClose) {
    EXPECT_EQ(*call(cmd::PlimUserAgent{}), Json("MerovantVistrel/0.1.69 (desktop)"));
    EXPECT_EQ(*call(cmd::PlimClose{.connection = "never-opened"}), Json(nullptr));
}

TEST_F(PlimCommands, KeyCommandsOfAConnectionThatIsNotOpen) {
    // The lookup comes first: an empty plaintext or payload is not even looked at.
    EXPECT_EQ(call(cmd::PlimSign{.connection = "x"}).error(), "chat_not_connected");
    EXPECT_EQ(call(cmd::PlimEncryptSelf{.connection = "x", .plaintext = ""}).error(), "chat_not_connected");
    EXPECT_EQ(call(cmd::PlimDecryptSelf{.connection = "x", .payload = ""}).error(), "chat_not_connected");
}

TEST_F(PlimCommands, OpenSignEncryptReplaceAndClose) {
    auto resolved = call(cmd::PlimResolveLink{.link = server.host_port()});
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    EXPECT_EQ((*resolved)["app_name"], "Brand");

    const cmd::PlimOpen open_args{.connection = "app-1", .client_key = "merovant_abcdefgh", .token = "tok"};
    auto opened = call(open_args);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ((*opened)["public_key"], pub);

    auto signed_event = call(cmd::PlimSign{.connection = "app-1", .event = {1, "hi", {}, 5}});
    ASSERT_TRUE(signed_event.has_value());
    EXPECT_EQ((*signed_event)["pubkey"], pub);

    auto payload = call(cmd::PlimEncryptSelf{.connection = "app-1", .plaintext = "read up to 42"});
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(*call(cmd::PlimDecryptSelf{.connection = "app-1", .payload = payload->get<std::string>()}),
              Json("read up to 42"));

    // A second open of the same id replaces the keys; the old payload no longer opens.
    credential = other_secret;
    state_key = other_pub;
    auto reopened = call(open_args);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_GT((*reopened)["session"].get<std::uint32_t>(), (*opened)["session"].get<std::uint32_t>());
    EXPECT_EQ((*call(cmd::PlimSign{.connection = "app-1", .event = {1, "", {}, 5}}))["pubkey"], other_pub);
    EXPECT_EQ(
        call(cmd::PlimDecryptSelf{.connection = "app-1", .payload = payload->get<std::string>()}).error(),
        "nip44_mac_invalid");

    // A close naming the first open comes late: the second session stays.
    const auto first_session = (*opened)["session"].get<std::uint32_t>();
    EXPECT_EQ(*call(cmd::PlimClose{.connection = "app-1", .session = first_session}), Json(nullptr));
    EXPECT_EQ((*call(cmd::PlimSign{.connection = "app-1", .event = {1, "", {}, 5}}))["pubkey"], other_pub);

    const auto second_session = (*reopened)["session"].get<std::uint32_t>();
    EXPECT_EQ(*call(cmd::PlimClose{.connection = "app-1", .session = second_session}), Json(nullptr));
    EXPECT_EQ(call(cmd::PlimSign{.connection = "app-1"}).error(), "chat_not_connected");
    ASSERT_TRUE(call(open_args).has_value());
    EXPECT_EQ(*call(cmd::PlimClose{.connection = "app-1"}), Json(nullptr));
    EXPECT_EQ(call(cmd::PlimSign{.connection = "app-1"}).error(), "chat_not_connected");
}

TEST(PlimCommandsWithoutState, AnswerWithAnError) {
    cmd::Bodies bodies;
    cmd::register_plim_commands(bodies);
    vistrel::testing::FakeApp app;
    cmd::CallContext context{app};
    EXPECT_FALSE(bodies.call(context, cmd::PlimEncryptSelf{.connection = "x", .plaintext = "p"}).has_value());
    EXPECT_FALSE(bodies.call(context, cmd::PlimClose{.connection = "x"}).has_value());
}

TEST_F(PlimCommands, VerifyEventsAnswersPerEventAwayFromTheGtkThread) {
    EXPECT_EQ(cmd::PlimVerifyEvents::exec, cmd::Exec::BlockingTask);
    auto session = derive_chat_keys(secret);
    ASSERT_TRUE(session.has_value());
    auto signed_event = sign_event(**session, UnsignedEvent{9, "hi", {{"h", "c"}}, 1700000000});
    ASSERT_TRUE(signed_event.has_value());
    Json forged = *signed_event;
    forged["content"] = "hi!";
    auto answer = call(cmd::PlimVerifyEvents{.events = Json::array({*signed_event, forged, 5})});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, Json::parse("[true,false,false]"));
    EXPECT_EQ(call(cmd::PlimVerifyEvents{.events = "x"}).error(), "events must be a list");
}

}  // namespace
}  // namespace vistrel::plim
