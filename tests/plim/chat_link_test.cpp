#include "plim/chat_link.hpp"

#include <gtest/gtest.h>

#include "fake_platform.hpp"

namespace vistrel::plim {
namespace {

using testing::FakePlatform;
using testing::RecordedRequest;
using testing::Reply;

TEST(ChatOrigin, NormalisesTheLinkToItsHttpsOrigin) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"chat.example.com/some/path?q=1#frag", "https://chat.example.com"},
        {"  https://Chat.Example.COM/x \n", "https://chat.example.com"},
        {"https://chat.example.com:443/x", "https://chat.example.com"},
        {"HTTPS://chat.example.com:8443/x", "https://chat.example.com:8443"},
        {"https://user:secret@chat.example.com/p", "https://chat.example.com"},
        {"127.0.0.1:9000", "https://127.0.0.1:9000"},
        {"[::1]:9000/a", "https://[::1]:9000"},
    };
    for (const auto& [link, origin] : cases) {
        auto got = chat_origin(link);
        ASSERT_TRUE(got.has_value()) << link;
        EXPECT_EQ(*got, origin) << link;
    }
    for (std::string link : {"http://chat.example.com", "ftp://chat.example.com", "wss://chat.example.com",
                             "https://", "", "   ", "https://exa mple.com", "chat.example.com:99999"}) {
        auto got = chat_origin(link);
        ASSERT_FALSE(got.has_value()) << link;
        EXPECT_EQ(got.error(), "link_invalid") << link;
    }
}

TEST(ClientKey, PrefixLengthAndCharacters) {
    const std::string prefix = "merovant_";
    const std::vector<std::pair<std::string, bool>> cases = {
        {prefix + std::string(7, 'a'), false},  {prefix + std::string(8, 'a'), true},
        {prefix + std::string(128, 'Z'), true}, {prefix + std::string(129, 'Z'), false},
        {prefix + "abc-DEF_0123", true},        {prefix + "abc.defgh", false},
        {prefix + "abc defgh", false},          {prefix + "abc\u00e9defgh", false},
        {"Merovant_abcdefgh", false},           {"xmerovant_abcdefgh", false},
    };
    for (const auto& [key, valid] : cases) EXPECT_EQ(valid_client_key(key), valid) << key;
}

struct LinkCase {
    std::string name;
    Reply config;
    Reply branding;
    std::string expected;  // the result's JSON text with ORIGIN for the chat origin, or the error
};

TEST(ResolveChatLink, ConfigurationAndBranding) {
    const std::string key = "merovant_chat-Key_01";
    const std::string config =
        R"({"client_key":")" + key + R"(","app_name":"Cfg","identity_app_uuid":"u-1"})";
    const Reply down{.status = 500, .body = "<html>down</html>", .content_type = "text/html"};
    const std::vector<LinkCase> cases = {
        {"everything", Reply::json(config),
         Reply::json(R"({"display_name":"Brand","logo_url":"https://cdn.example/l.png","extra":1})"),
         R"({"client_key":")" + key +
             R"(","app_name":"Brand","identity_app_uuid":"u-1","chat_url":"ORIGIN","logo_url":"https://cdn.example/l.png"})"},
        {"branding down", Reply::json(config), down,
         R"({"client_key":")" + key +
             R"(","app_name":"Cfg","identity_app_uuid":"u-1","chat_url":"ORIGIN","logo_url":null})"},
        {"branding unreachable", Reply::json(config), Reply{.fault = Reply::Fault::Drop},
         R"({"client_key":")" + key +
             R"(","app_name":"Cfg","identity_app_uuid":"u-1","chat_url":"ORIGIN","logo_url":null})"},
        {"branding empty name and http logo", Reply::json(config),
         Reply::json(R"({"display_name":"","logo_url":"http://cdn.example/l.png"})"),
         R"({"client_key":")" + key +
             R"(","app_name":"Cfg","identity_app_uuid":"u-1","chat_url":"ORIGIN","logo_url":null})"},
        {"branding not an object", Reply::json(config), Reply::json(R"(["Brand"])"),
         R"({"client_key":")" + key +
             R"(","app_name":"Cfg","identity_app_uuid":"u-1","chat_url":"ORIGIN","logo_url":null})"},
        {"bare configuration",
         Reply::json(R"({"client_key":")" + key + R"(","app_name":"","identity_app_uuid":7})"),
         Reply::json("{}"),
         R"({"client_key":")" + key +
             R"(","app_name":null,"identity_app_uuid":null,"chat_url":"ORIGIN","logo_url":null})"},
        {"configuration as html", Reply{.status = 200, .body = "<html></html>", .content_type = "text/html"},
         Reply::json("{}"), "link_not_a_chat"},
        {"configuration missing", Reply::json(R"({"code":"not_found"})", 404), Reply::json("{}"),
         "link_not_a_chat"},
        {"configuration cut short", Reply{.status = 200, .body = "{", .fault = Reply::Fault::Truncate},
         Reply::json("{}"), "link_not_a_chat"},
        {"configuration not an object", Reply::json(R"([")" + key + R"("])"), Reply::json("{}"),
         "link_not_a_chat"},
        {"client key too short", Reply::json(R"({"client_key":"merovant_1234567"})"), Reply::json("{}"),
         "link_not_a_chat"},
        {"client key not a string", Reply::json(R"({"client_key":12345678901234567})"), Reply::json("{}"),
         "link_not_a_chat"},
        {"configuration unreachable", Reply{.fault = Reply::Fault::Drop}, Reply::json("{}"),
         "link_unreachable"},
    };
    for (const auto& c : cases) {
        FakePlatform server([&](const RecordedRequest& r) {
            if (r.path() == "/config.json") return c.config;
            if (r.path() == "/api/auth/end-user/branding") return c.branding;
            return Reply::json("{}", 404);
        });
        const PlatformEndpoints endpoints{server.base(), FakePlatform::ca_file()};
        auto result = resolve_chat_link(endpoints, " " + server.host_port() + "/chat/path?x=1#top ");
        std::string text = result ? to_json(*result) : result.error();
        if (const auto at = text.find(server.base()); at != std::string::npos)
            text.replace(at, server.base().size(), "ORIGIN");
        EXPECT_EQ(text, c.expected) << c.name;

        const auto seen = server.requests();
        ASSERT_FALSE(seen.empty()) << c.name;
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].target, "/config.json");
        if (result) {
            // A dropped keep-alive connection is tried once more on a new one.
            ASSERT_GE(seen.size(), 2u) << c.name;
            for (std::size_t i = 1; i < seen.size(); ++i) {
                EXPECT_EQ(seen[i].target, "/api/auth/end-user/branding?client_key=" + key);
                EXPECT_EQ(seen[i].header("authorization"), "");
            }
        } else {
            EXPECT_EQ(seen.size(), 1u) << c.name;  // no branding request after a failed configuration
        }
    }
}

TEST(ResolveChatLink, InvalidAndUnreachableLinks) {
    const PlatformEndpoints endpoints{"https://127.0.0.1:9", FakePlatform::ca_file()};
    EXPECT_EQ(resolve_chat_link(endpoints, "http://127.0.0.1:9/").error(), "link_invalid");
    std::string closed;
    {
        FakePlatform gone;
        closed = gone.host_port();
    }
    EXPECT_EQ(resolve_chat_link(endpoints, closed).error(), "link_unreachable");
}

}  // namespace
}  // namespace vistrel::plim
