/*
 * Checks the command permission table and URL scopes. granted_commands lists sorted keys of the
 * form "plugin:<plugin>|<command>", each granted only to the main window's local content. admit
 * looks a key up for a window and returns the scopes that apply, or nothing when the key is
 * refused. check_http_url, check_open_url and url_allowed test a URL against such scopes. The last
 * test installs test hooks that widen the HTTP scope and checks that only the loopback entry takes
 * effect.
 */
#include "app_context/permissions.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "app_context/app_context.hpp"
#include "support/test_hooks.hpp"

namespace {

using namespace vistrel;

TEST(Permissions, GrantsEachCommandOnlyToTheMainWindowsOwnContent) {
    auto grants = context::granted_commands();
    ASSERT_FALSE(grants.empty());
    for (std::size_t i = 0; i < grants.size(); ++i) {
        const auto& g = grants[i];
        // Sorted and each key once: admission looks keys up by halving.
        if (i > 0) {
            EXPECT_LT(grants[i - 1].key, g.key);
        }
        const std::string_view key = g.key;
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        const auto bar = key.find('|');
        // "plugin:" is 7 characters, so bar > 7 requires a plugin name and bar + 1 < size requires
        // a command name.
        EXPECT_TRUE(bar != std::string_view::npos && bar > 7 && bar + 1 < key.size()) << key;
        ASSERT_FALSE(g.grants.empty()) << key;
        for (const auto& grant : g.grants) {
            EXPECT_EQ(grant.windows, std::vector<std::string_view>{"main"}) << key;
            EXPECT_TRUE(grant.webviews.empty()) << key;
            EXPECT_TRUE(grant.local) << key;
            // Only the HTTP plugin and the opener narrow their commands by URL.
            if (grant.scope_id) {
                EXPECT_TRUE(key.starts_with("plugin:http|") || key == "plugin:opener|open_url") << key;
            }
        }
    }
}

TEST(Permissions, GrantsEveryPluginOperationTheWebInterfaceCalls) {
    // The calls the web interface makes; dropping a grant for any of them fails here.
    const char* used[] = {
        "plugin:http|fetch",
        "plugin:http|fetch_send",
        "plugin:http|fetch_read_body",
        "plugin:http|fetch_cancel",
        "plugin:http|fetch_cancel_body",
        "plugin:websocket|connect",
        "plugin:websocket|send",
        "plugin:opener|open_url",
        "plugin:dialog|open",
        "plugin:dialog|message",
        "plugin:os|hostname",
        "plugin:os|platform",
        "plugin:os|version",
        "plugin:os|arch",
        "plugin:app|name",
        "plugin:app|version",
        "plugin:app|framework_version",
        "plugin:process|restart",
        "plugin:updater|check",
        "plugin:updater|download_and_install",
        "plugin:window|set_theme",
        "plugin:window|start_dragging",
        "plugin:window|internal_toggle_maximize",
        "plugin:menu|new",
        "plugin:menu|popup",
        "plugin:event|listen",
        "plugin:event|unlisten",
        "plugin:resources|close",
    };
    for (const char* key : used) EXPECT_TRUE(context::admit(key, "main")) << key;
}

TEST(Permissions, AdmitsGrantedCommandsFromMainOnly) {
    struct Case {
        const char* key;
        const char* window;
        bool admitted;
    };
    // Matching is exact: window and plugin names are case-sensitive and a trailing space is
    // refused. Keys without the "plugin:" prefix, the app's own commands, are admitted from main.
    const Case cases[] = {
        {"plugin:process|restart", "main", true},
        {"plugin:process|exit", "main", false},
        {"plugin:deep-link|get_current", "main", false},
        {"plugin:deep-link|register", "main", false},
        {"plugin:deep-link|unregister", "main", false},
        {"plugin:deep-link|is_registered", "main", false},
        {"plugin:window|set_size", "main", true},
        {"plugin:window|set_theme", "main", true},
        {"plugin:window|start_dragging", "main", true},
        {"plugin:window|internal_toggle_maximize", "main", true},
        {"plugin:window|close", "main", false},
        {"plugin:window|hide", "main", false},
        {"plugin:window|show", "main", false},
        {"plugin:window|set_focus", "main", false},
        {"plugin:window|set_badge_count", "main", false},
        {"plugin:opener|open_path", "main", false},
        {"plugin:dialog|save", "main", false},
        {"plugin:dialog|message", "main", true},
        {"plugin:app|framework_version", "main", true},
        {"plugin:app|set_app_theme", "main", false},
        {"plugin:process|restart", "other", false},
        {"plugin:http|fetch", "Main", false},
        {"plugin:http|fetch", "main", true},
        {"plugin:PROCESS|restart", "main", false},
        {"plugin:process|restart ", "main", false},
        {"secure_get", "main", true},
        {"acp_start", "main", true},
        {"deeplink_take", "main", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(context::admit(c.key, c.window).has_value(), c.admitted) << c.key << " from " << c.window;
}

std::vector<std::string> urls(const std::vector<Json>& entries) {
    std::vector<std::string> out;
    // at throws when an entry has no "url" field.
    for (const auto& e : entries) out.push_back(e.at("url").get<std::string>());
    return out;
}

TEST(Permissions, ScopesOfTheHttpPluginAndTheOpener) {
    for (const char* cmd : {"plugin:http|fetch", "plugin:http|fetch_cancel", "plugin:http|fetch_send",
                            "plugin:http|fetch_read_body", "plugin:http|fetch_cancel_body"}) {
        auto scopes = context::admit(cmd, "main");
        ASSERT_TRUE(scopes) << cmd;
        auto allow = urls(scopes->allow);
        // ASSERT_GE leaves room for entries after the two checked: the wildcard subdomain with and
        // without a path.
        ASSERT_GE(allow.size(), 2u);
        EXPECT_EQ(allow[0], "https://*.merovant.com/*");
        EXPECT_EQ(allow[1], "https://*.merovant.com");
        EXPECT_TRUE(scopes->deny.empty());
    }
    auto open = context::admit("plugin:opener|open_url", "main");
    ASSERT_TRUE(open);
    // The list is compared as given, so order and the repeated https entry both count.
    EXPECT_EQ(urls(open->allow),
              (std::vector<std::string>{"https://*", "mailto:*", "tel:*", "http://*", "https://*"}));
    auto reveal = context::admit("plugin:opener|reveal_item_in_dir", "main");
    ASSERT_TRUE(reveal);
    EXPECT_EQ(urls(reveal->allow), (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    auto plain = context::admit("plugin:os|arch", "main");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->allow.empty());
}

TEST(Permissions, HttpAndOpenerChecksWithTheirTexts) {
    auto http = *context::admit("plugin:http|fetch", "main");
    auto open = *context::admit("plugin:opener|open_url", "main");
    struct Case {
        const char* url;
        bool http_ok;
        bool open_ok;
    };
    // HTTP accepts only https on a subdomain of the product's domain, so the bare domain, a host
    // that merely starts with it and a URL that only mentions it in the query are refused. Opening
    // accepts any http or https, mailto and tel; both refuse other schemes and non-URLs.
    const Case cases[] = {
        {"https://api.merovant.com/v1/me?x=1", true, true},
        {"https://workflows.merovant.com", true, true},
        {"http://api.merovant.com/v1/me", false, true},
        {"https://merovant.com/", false, true},
        {"https://api.merovant.com.evil.example/", false, true},
        {"https://evil.example/?u=https://api.merovant.com/", false, true},
        {"mailto:help@merovant.com", false, true},
        {"tel:+15550100", false, true},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"not a url", false, false},
    };
    for (const auto& c : cases) {
        auto h = context::check_http_url(c.url, http);
        EXPECT_EQ(h.has_value(), c.http_ok) << c.url;
        if (!h) {
            // The refusal text ends with the URL as given.
            EXPECT_EQ(h.error(), std::string("url not allowed on the configured scope: ") + c.url);
        }
        auto o = context::check_open_url(c.url, open);
        EXPECT_EQ(o.has_value(), c.open_ok) << c.url;
        if (!o) {
            EXPECT_EQ(o.error(), std::string("Not allowed to open url ") + c.url);
        }
    }
    fw::Scopes denied = open;
    // A deny entry wins over the matching https allow entry; other hosts stay allowed.
    denied.deny.push_back(Json{{"url", "https://blocked.example/*"}});
    EXPECT_FALSE(context::url_allowed("https://blocked.example/x", denied));
    EXPECT_TRUE(context::url_allowed("https://fine.example/x", denied));
}

TEST(Permissions, TestHooksMayWidenTheHttpScopeToLoopbackOnly) {
    fw::Scopes http;
    {
        // The hooks last only for this block; the scopes are taken while they are installed.
        vistrel::testing::InstalledHooks hooks;
        hooks->http_scope = {"http://127.0.0.1:*/*", "https://evil.example/*",
                             "http://localhost.evil.example/*"};
        http = *context::admit("plugin:http|fetch", "main");
    }
    EXPECT_TRUE(context::check_http_url("http://127.0.0.1:4100/api", http));
    EXPECT_FALSE(context::check_http_url("https://evil.example/x", http));
    EXPECT_FALSE(context::check_http_url("http://localhost.evil.example/x", http));
    auto plain = *context::admit("plugin:http|fetch", "main");
    // Scopes admitted after the hooks are gone no longer allow loopback.
    EXPECT_FALSE(context::check_http_url("http://127.0.0.1:4100/api", plain));
}

}  // namespace
