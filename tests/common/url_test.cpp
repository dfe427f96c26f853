/*
 * Tests the URL parser and the URL pattern matcher. The first test runs a Node script over a JSON
 * case table and checks that our parse of each input agrees with Node's URL in every part; it is
 * skipped when node is absent. The other tests pin the named parse errors, every IPv4 host form,
 * default-port and path normalisation, percent decoding, and pattern matching component by
 * component.
 */
#include "common/url.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/json.hpp"

namespace {

using vistrel::Json;
namespace url = vistrel::url;

// Runs the command through the shell and collects all of its standard output. The exit status is
// ignored, and a pipe that cannot open gives an empty string, which then fails the JSON parse
// assertion.
std::string run_node(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
    return out;
}

// Every case of url_cases.json is parsed by Node's own URL and by ours; all parts must agree.
TEST(UrlParser, AgreesWithNodeOnTheCaseTable) {
    // The macro names the folder that holds the Node script and the case table.
    const auto here = std::filesystem::path(VISTREL_TESTS_COMMON_DIR);
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    // Both paths are single-quoted so that spaces in them survive the shell.
    const std::string text = run_node("node '" + (here / "url_expected.mjs").string() + "' '" +
                                      (here / "url_cases.json").string() + "'");
    auto expected = vistrel::parse_json(text);
    ASSERT_TRUE(expected.has_value()) << text;
    // Requiring more than 100 cases keeps an empty or cut-short table from passing quietly.
    ASSERT_GT(expected->size(), 100u);
    for (const Json& c : *expected) {
        const std::string input = c["input"].get<std::string>();
        // The trace adds the JSON-encoded input to every failure in this iteration, so control
        // characters stay readable.
        SCOPED_TRACE("input: " + vistrel::to_json(c["input"]));
        auto u = url::parse(input);
        // On a mismatch, the message shows our serialisation or our error text.
        ASSERT_EQ(u.has_value(), c["ok"].get<bool>()) << (u ? u->serialize() : u.error());
        // An input that both parsers refuse has no parts to compare.
        if (!u) continue;
        EXPECT_EQ(u->serialize(), c["href"].get<std::string>());
        EXPECT_EQ(u->protocol(), c["protocol"].get<std::string>());
        EXPECT_EQ(u->host_and_port(), c["host"].get<std::string>());
        EXPECT_EQ(u->hostname(), c["hostname"].get<std::string>());
        EXPECT_EQ(u->port_text(), c["port"].get<std::string>());
        EXPECT_EQ(u->path, c["pathname"].get<std::string>());
        EXPECT_EQ(u->search(), c["search"].get<std::string>());
        EXPECT_EQ(u->hash(), c["hash"].get<std::string>());
        EXPECT_EQ(u->origin(), c["origin"].get<std::string>());
    }
}

TEST(UrlParser, RefusesInternationalDomainNamesAndNamesErrors) {
    struct Case {
        const char* input;
        const char* error;
    };
    // Each refusal carries a fixed error text, which callers can show as it stands.
    const Case cases[] = {
        {"https://b\xC3\xBC"
         "cher.example/",
         "international domain names are not supported"},
        {"/relative", "relative URL without a base"},
        {"http://example.com:99999/", "invalid port number"},
        {"http:///", "empty host"},
        {"http://a%00b/", "invalid domain character"},
    };
    for (const auto& c : cases) {
        auto u = url::parse(c.input);
        ASSERT_FALSE(u.has_value()) << c.input;
        EXPECT_EQ(u.error(), c.error) << c.input;
    }
}

// A host made of numbers is an IPv4 address in any of its forms; each is one address.
TEST(UrlParser, ReadsEveryFormOfAnIpv4Host) {
    // "0100" is octal 64. In "0x7f.1", 127 fills the first byte and the last part 1 fills the
    // remaining three bytes, giving 127.0.0.1. 4294967295 is 2^32−1, so every byte is 255, and the
    // octal "010" is 8.
    const std::pair<const char*, const char*> cases[] = {
        {"http://0100.0.0.1/", "64.0.0.1"},         // octal, zeros among its digits
        {"http://0x7f.1/", "127.0.0.1"},            // hexadecimal; the last part fills the rest
        {"http://4294967295/", "255.255.255.255"},  // one number
        {"http://10.0.0.010/", "10.0.0.8"},
    };
    for (const auto& [input, host] : cases) {
        auto u = url::parse(input);
        ASSERT_TRUE(u.has_value()) << input << ": " << u.error();
        EXPECT_EQ(u->hostname(), host) << input;
    }
    // 4294967296 is 2^32, one past what four bytes can hold, so it is refused.
    EXPECT_FALSE(url::parse("http://4294967296/").has_value());
}

TEST(UrlParser, KeepsDefaultPortsOutAndPathsAsSegments) {
    // The host is lowercased, 443 is dropped as the https default, "/a/../b" collapses to "/b",
    // and the query and fragment are stored without their '?' and '#'.
    auto u = url::parse("https://App.Merovant.com:443/a/../b?x#y");
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->port.has_value());
    EXPECT_EQ(u->host, "app.merovant.com");
    EXPECT_EQ(u->path, "/b");
    EXPECT_EQ(u->query, "x");
    EXPECT_EQ(u->fragment, "y");
    EXPECT_EQ(url::default_port("wss"), 443);
    EXPECT_EQ(url::default_port("vistrel"), std::nullopt);
    // Only '%' followed by two hex digits decodes, so "%zz" and the trailing "%4" stay literal.
    EXPECT_EQ(url::percent_decode("a%2Eb%zz%4"), "a.b%zz%4");
}

TEST(UrlPattern, MatchesComponentByComponent) {
    struct Case {
        const char* pattern;
        const char* url;
        bool match;
    };
    // A "*." host needs at least one label before the domain, so the bare domain fails. Matching
    // uses the parsed host and is case-insensitive, so the domain in userinfo, query or fragment,
    // or as the prefix of a longer host, never matches, and neither does an unparsable URL. A port
    // wildcard still pins the host.
    const Case cases[] = {
        {"https://*", "https://anything.example/a/b?c#d", true},
        {"https://*", "https://127.0.0.1:8443/", true},
        {"https://*", "http://example.com/", false},
        {"https://*", "file:///etc/passwd", false},
        {"http://*", "http://example.com/x", true},
        {"mailto:*", "mailto:someone@example.com", true},
        {"tel:*", "tel:+1-555-0100", true},
        {"mailto:*", "tel:+1", false},
        {"https://*.merovant.com/*", "https://api.merovant.com/v1/me?x=1", true},
        {"https://*.merovant.com/*", "https://a.b.merovant.com/", true},
        {"https://*.merovant.com", "https://api.merovant.com", true},
        {"https://*.merovant.com/*", "https://merovant.com/", false},
        {"https://*.merovant.com/*", "http://api.merovant.com/", false},
        {"https://*.merovant.com/*", "https://api.merovant.com.evil.example/", false},
        {"https://*.merovant.com/*", "https://evil.example/?.merovant.com/", false},
        {"https://*.merovant.com/*", "https://api.merovant.com@evil.example/", false},
        {"https://*.merovant.com/*", "https://evil.example/#.merovant.com", false},
        {"https://*.merovant.com/*", "https://API.Merovant.COM/x", true},
        {"https://*.merovant.com/*", "not a url", false},
        {"http://127.0.0.1:*/*", "http://127.0.0.1:4000/api", true},
        {"http://127.0.0.1:*/*", "http://127.0.0.2:4000/api", false},
    };
    for (const auto& c : cases) {
        auto p = url::UrlPattern::parse(c.pattern);
        ASSERT_TRUE(p.has_value()) << c.pattern;
        EXPECT_EQ(p->matches(std::string_view(c.url)), c.match) << c.pattern << " vs " << c.url;
    }
    // A pattern without a scheme is refused.
    EXPECT_FALSE(url::UrlPattern::parse("no-scheme").has_value());
}

}  // namespace
