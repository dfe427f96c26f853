/*
 * Checks url::parse and serialize against browser-style results. These cover scheme lowercasing,
 * percent-encoding of spaces, dot-segment removal, dropping of default ports, IPv4 and IPv6 host
 * normalization, backslashes in special schemes and trimming of surrounding whitespace. Other
 * inputs must be rejected, and a second test reads the parsed fields and the exact error texts.
 */
#include "common/url.hpp"

#include <gtest/gtest.h>

namespace vistrel::url {
namespace {

struct Case {
    const char* input;
    const char* serialized;  // nullptr: the parse fails
};

// An opaque URL keeps its space, while a hierarchical path, query and fragment encode it as %20.
// The 127.1 shorthand fills the remaining bytes from its last part, giving 127.0.0.1. A non-ASCII
// host is rejected rather than converted.
TEST(Url, SerializesLikeABrowser) {
    const Case cases[] = {
        {"merovant-vistrel://open/decision/abc", "merovant-vistrel://open/decision/abc"},
        {"MEROVANT-VISTREL://open/Decision/ABC", "merovant-vistrel://open/Decision/ABC"},
        {"merovant-vistrel://open/a b?x y#z w", "merovant-vistrel://open/a%20b?x%20y#z%20w"},
        {"merovant-vistrel:opaque thing", "merovant-vistrel:opaque thing"},
        {"merovant-vistrel://open/a/../b/./c", "merovant-vistrel://open/b/c"},
        {"http://localhost:5190", "http://localhost:5190/"},
        {"http://LOCALHOST:80/auth/callback", "http://localhost/auth/callback"},
        {"http://localhost:5190/auth/callback?x=1", "http://localhost:5190/auth/callback?x=1"},
        {"https://a.example/x/../y/%2e/z", "https://a.example/y/z"},
        {"http://127.1:8080/", "http://127.0.0.1:8080/"},
        {"http://[0:0::1]:9/", "http://[::1]:9/"},
        {"http:\\\\host\\a\\b", "http://host/a/b"},
        {"  http://h/\t", "http://h/"},
        {"relative/path", nullptr},
        {"http://h:99999/", nullptr},
        {"http://h:12a/", nullptr},
        {"http://:80/", nullptr},
        {"http://exa mple.com/", nullptr},
        {"http://bücher.example/", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.input);
        if (c.serialized == nullptr) {
            EXPECT_FALSE(parsed.has_value()) << c.input;
        } else {
            ASSERT_TRUE(parsed.has_value()) << c.input << ": " << parsed.error();
            EXPECT_EQ(parsed->serialize(), c.serialized) << c.input;
        }
    }
}

TEST(Url, GivesPortPathAndErrorTexts) {
    auto u = parse("http://localhost:5174/auth/callback");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->port, 5174);
    EXPECT_EQ(u->path, "/auth/callback");
    // Port 80 is the http default, so it is dropped and port stays empty rather than holding 80.
    EXPECT_FALSE(parse("http://localhost:80/")->port.has_value());
    EXPECT_EQ(parse("nope").error(), "relative URL without a base");
    EXPECT_EQ(parse("http://h:x/").error(), "invalid port number");
}

}  // namespace
}  // namespace vistrel::url
