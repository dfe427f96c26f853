// The plim_ command bodies as the dispatcher calls them: arguments already read, the managed
// Connections taken from the application's state, the platform reached through the test hooks.
#include "lib/commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "fake_platform.hpp"
#include "lib/command.hpp"
#include "plim/connections.hpp"
#include "support/fake_app.hpp"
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

class TestArgs final : public cmd::Args {
  public:
    std::map<std::string, std::string, std::less<>> texts_;
    std::map<std::string, std::optional<std::string>, std::less<>> opt_texts_;
    UnsignedEvent event_;

    const std::string& text(std::string_view key) const override { return texts_.find(key)->second; }
    const std::optional<std::string>& opt_text(std::string_view key) const override {
        static const std::optional<std::string> none;
        auto it = opt_texts_.find(key);
        return it == opt_texts_.end() ? none : it->second;
    }
    const UnsignedEvent& event(std::string_view) const override { return event_; }
    [[noreturn]] static void unused() { std::abort(); }
    std::uint32_t u32(std::string_view) const override { unused(); }
    std::uint64_t u64(std::string_view) const override { unused(); }
    bool boolean(std::string_view) const override { unused(); }
    std::optional<std::uint32_t> opt_u32(std::string_view) const override { unused(); }
    std::optional<std::uint64_t> opt_u64(std::string_view) const override { unused(); }
    const std::vector<std::string>& texts(std::string_view) const override { unused(); }
    const Json& json(std::string_view) const override { unused(); }
    const std::vector<TrayItem>& tray_items(std::string_view) const override { unused(); }
    const ComputerUseRequest& computer_use_request(std::string_view) const override { unused(); }
    const fw::RawBody& raw_body() const override { unused(); }
    const std::string* header(std::string_view) const override { unused(); }
};

class Bodies final : public cmd::Registry {
  public:
    void set(std::string_view name, cmd::Body body) override {
        m_bodies.emplace(std::string(name), std::move(body));
    }
    cmd::Result call(fw::AppHandle& app, std::string_view name, const TestArgs& args) {
        cmd::CallContext context{app};
        return m_bodies.at(std::string(name))(context, args);
    }
    std::size_t size() const { return m_bodies.size(); }

  private:
    std::map<std::string, cmd::Body> m_bodies;
};

class PlimCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        cmd::register_plim_commands(bodies);
        app.state().manage(connections);
        setenv("VISTREL_TEST_PLATFORM_API_BASE", server.base().c_str(), 1);
        setenv("VISTREL_TEST_PLATFORM_CA_FILE", FakePlatform::ca_file().c_str(), 1);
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
    void TearDown() override {
        unsetenv("VISTREL_TEST_PLATFORM_API_BASE");
        unsetenv("VISTREL_TEST_PLATFORM_CA_FILE");
    }

    cmd::Result call(std::string_view name, std::map<std::string, std::string, std::less<>> texts,
                     UnsignedEvent event = {}) {
        TestArgs args;
        args.texts_ = std::move(texts);
        args.event_ = std::move(event);
        return bodies.call(app, name, args);
    }

    FakePlatform server;
    vistrel::testing::FakeApp app;
    std::shared_ptr<Connections> connections = std::make_shared<Connections>();
    Bodies bodies;
    std::string credential{secret};
    std::string state_key{pub};
};

TEST_F(PlimCommands, EveryChatCommandIsBound) { EXPECT_EQ(bodies.size(), 7u); }

TEST_F(PlimCommands, UserAgentAndClose) {
    EXPECT_EQ(*call("plim_user_agent", {}), Json("MerovantVistrel/0.1.69 (desktop)"));
    EXPECT_EQ(*call("plim_close", {{"connection", "never-opened"}}), Json(nullptr));
}

TEST_F(PlimCommands, KeyCommandsOfAConnectionThatIsNotOpen) {
    // The lookup comes first: an empty plaintext or payload is not even looked at.
    EXPECT_EQ(call("plim_sign", {{"connection", "x"}}).error(), "chat_not_connected");
    EXPECT_EQ(call("plim_encrypt_self", {{"connection", "x"}, {"plaintext", ""}}).error(),
              "chat_not_connected");
    EXPECT_EQ(call("plim_decrypt_self", {{"connection", "x"}, {"payload", ""}}).error(),
              "chat_not_connected");
}

TEST_F(PlimCommands, OpenSignEncryptReplaceAndClose) {
    auto resolved = call("plim_resolve_link", {{"link", server.host_port()}});
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    EXPECT_EQ((*resolved)["app_name"], "Brand");

    const std::map<std::string, std::string, std::less<>> open_args = {
        {"connection", "app-1"}, {"clientKey", "merovant_abcdefgh"}, {"token", "tok"}};
    auto opened = call("plim_open", open_args);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ((*opened)["public_key"], pub);

    auto signed_event = call("plim_sign", {{"connection", "app-1"}}, UnsignedEvent{1, "hi", {}, 5});
    ASSERT_TRUE(signed_event.has_value());
    EXPECT_EQ((*signed_event)["pubkey"], pub);

    auto payload = call("plim_encrypt_self", {{"connection", "app-1"}, {"plaintext", "read up to 42"}});
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(*call("plim_decrypt_self", {{"connection", "app-1"}, {"payload", payload->get<std::string>()}}),
              Json("read up to 42"));

    // A second open of the same id replaces the keys; the old payload no longer opens.
    credential = other_secret;
    state_key = other_pub;
    ASSERT_TRUE(call("plim_open", open_args).has_value());
    EXPECT_EQ((*call("plim_sign", {{"connection", "app-1"}}, UnsignedEvent{1, "", {}, 5}))["pubkey"],
              other_pub);
    EXPECT_EQ(call("plim_decrypt_self", {{"connection", "app-1"}, {"payload", payload->get<std::string>()}})
                  .error(),
              "nip44_mac_invalid");

    EXPECT_EQ(*call("plim_close", {{"connection", "app-1"}}), Json(nullptr));
    EXPECT_EQ(call("plim_sign", {{"connection", "app-1"}}).error(), "chat_not_connected");
}

TEST(PlimCommandsWithoutState, AnswerWithAnError) {
    Bodies bodies;
    cmd::register_plim_commands(bodies);
    vistrel::testing::FakeApp app;
    TestArgs args;
    args.texts_ = {{"connection", "x"}, {"plaintext", "p"}};
    EXPECT_FALSE(bodies.call(app, "plim_encrypt_self", args).has_value());
    EXPECT_FALSE(bodies.call(app, "plim_close", args).has_value());
}

}  // namespace
}  // namespace vistrel::plim
