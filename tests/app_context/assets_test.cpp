/*
 * Tests asset serving for the custom scheme: mapping request URIs to stored files, content types
 * from sniffing and from extensions, and the Content-Security-Policy header with hashes and
 * nonces. It also covers brotli decoding, the embedded asset table and, when the packing tool is
 * built, the table that tool generates. Most tests call serve_asset_from with Fixture, an
 * in-memory AssetSource, and test_policy, so their results do not depend on the built web
 * interface. EmbeddedAssets reads the real table instead and skips when the build carries none.
 */
#include "app_context/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>

#include "common/log.hpp"
#include "context/asset_table.hpp"

namespace {

using namespace vistrel;
using context::AssetResponse;
using context::Bytes;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes brotli(std::string_view s) {
    // The buffer starts at the encoder's maximum output size plus slack; BrotliEncoderCompress
    // writes the real length back into size, and resize trims to it.
    std::size_t size = BrotliEncoderMaxCompressedSize(s.size()) + 16;
    Bytes out(size);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, s.size(),
                                      reinterpret_cast<const std::uint8_t*>(s.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// Fallback cases recognise this page by its "<!doctype html>" start.
const char page_html[] =
    "<!doctype html>\n<html><head><script type=\"module\" src=\"/assets/app.js\"></script></head></html>";

// A small asset set: a page, a script, a stylesheet, a font, an image and a nested page.
class Fixture final : public context::AssetSource {
  public:
    // Keys begin with '/', the form asset_key produces; std::less<> lets get look up a string_view
    // without building a std::string.
    std::map<std::string, Bytes, std::less<>> files = {
        {"/index.html", bytes_of(page_html)},
        {"/assets/app.js", bytes_of("console.log(1)")},
        {"/assets/app.css", bytes_of("body{color:red}")},
        {"/assets/font.woff2", bytes_of(std::string("wOF2\0\1\0\0rest", 12))},
        {"/app-mark.svg", bytes_of("<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>")},
        {"/docs.html", bytes_of("<html><body>docs</body></html>")},
        {"/guide/index.html", bytes_of("<!DOCTYPE html><p>guide</p>")},
        {"/nonce.html", bytes_of("<script nonce=\"__VISTREL_SCRIPT_NONCE__\">a()</script>"
                                 "<script nonce=\"__VISTREL_SCRIPT_NONCE__\">b()</script>")},
        {"/data.json", bytes_of("{\"a\":1}")},
    };
    // page_hashes returns these two for any page, so hash placement in the policy is checked
    // without real hashing.
    std::vector<std::string> hashes = {"'sha256-AAA='", "'sha256-BBB='"};

    std::optional<Bytes> get(std::string_view key) const override {
        auto it = files.find(key);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> page_hashes(std::string_view) const override { return hashes; }
};

// script-src ends with blob:, so the tests can see exactly where nonces and hashes are appended.
const context::Directives test_policy = {
    {"default-src", "'self'"},
    {"script-src", "'self' 'nonce-vistrelpvw' blob:"},
    {"style-src", "'self' 'unsafe-inline'"},
};

std::string header(const AssetResponse& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    // "<absent>" stands for a missing header, so it compares unequal to any real value.
    return "<absent>";
}

struct ServeCase {
    const char* uri;
    const char* body_start;  // the asset expected
    const char* type;
    // Whether the response must carry a policy header; only HTML responses do.
    bool policy;
};

TEST(AssetServing, MapsRequestsToAssetsWithTheirTypes) {
    const Fixture fixture;
    // Unknown paths fall back to index.html and sniff as HTML, percent escapes are decoded, and
    // query and fragment are dropped. A path without a file tries path + ".html", then path +
    // "/index.html". A foreign origin also gets the index page.
    const ServeCase cases[] = {
        {"vistrel://localhost", "<!doctype html>", "text/html", true},
        {"vistrel://localhost/", "<!doctype html>", "text/html", true},
        {"vistrel://localhost/index.html", "<!doctype html>", "text/html", true},
        {"vistrel://localhost/index%2Ehtml", "<!doctype html>", "text/html", true},
        {"vistrel://localhost/INDEX.HTML", "<!doctype html>", "text/html", true},  // keys are case-sensitive
        {"vistrel://localhost/decisions/42", "<!doctype html>", "text/html", true},  // a route of the page
        {"vistrel://localhost/assets/missing.js", "<!doctype html>", "text/html",
         true},  // sniffed, not by extension
        {"vistrel://localhost/assets/app.js", "console.log(1)", "text/javascript", false},
        {"vistrel://localhost/assets/app.css?v=3#x", "body{", "text/css", false},
        {"vistrel://localhost/assets/app.css#frag", "body{", "text/css", false},
        {"vistrel://localhost/assets/font.woff2", "wOF2", "application/font-woff", false},
        {"vistrel://localhost/app-mark.svg", "<svg", "image/svg+xml", false},
        {"vistrel://localhost/data.json", "{\"a\"", "application/json", false},
        {"vistrel://localhost/docs", "<html><body>docs", "text/html", true},           // path + ".html"
        {"vistrel://localhost/guide/", "<!DOCTYPE html><p>guide", "text/html", true},  // path + "/index.html"
        {"https://elsewhere.example/assets/app.js", "<!doctype html>", "text/html", true},  // not our origin
    };
    for (const auto& c : cases) {
        AssetResponse r = context::serve_asset_from(fixture, test_policy, c.uri);
        EXPECT_EQ(r.status, 200) << c.uri;
        EXPECT_TRUE(text_of(r.body).starts_with(c.body_start)) << c.uri << ": " << text_of(r.body);
        EXPECT_EQ(header(r, "Content-Type"), c.type) << c.uri;
        EXPECT_EQ(header(r, "Content-Security-Policy") != "<absent>", c.policy) << c.uri;
        // HTML responses carry exactly Content-Type and the policy; all others carry Content-Type
        // alone.
        EXPECT_EQ(r.headers.size(), c.policy ? 2u : 1u) << c.uri;
    }
}

TEST(AssetServing, PagePolicyGetsTheHashesAfterTheConfiguredScriptSources) {
    const Fixture fixture;
    AssetResponse r = context::serve_asset_from(fixture, test_policy, "vistrel://localhost/");
    // The page hashes go after the configured script sources; the other directives keep their
    // configured order and are joined by "; ".
    EXPECT_EQ(
        header(r, "Content-Security-Policy"),
        "default-src 'self'; script-src 'self' 'nonce-vistrelpvw' blob: 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'");
}

TEST(AssetServing, NoncePlaceholdersGetFreshNumbersThatThePolicyNames) {
    const Fixture fixture;
    AssetResponse a = context::serve_asset_from(fixture, test_policy, "vistrel://localhost/nonce.html");
    AssetResponse b = context::serve_asset_from(fixture, test_policy, "vistrel://localhost/nonce.html");
    // Only digits are matched, so a placeholder left unreplaced yields fewer than two matches and
    // the assert fails.
    const std::regex nonce_attr("nonce=\"([0-9]+)\"");
    std::vector<std::string> nonces;
    const std::string body = text_of(a.body);
    for (auto it = std::sregex_iterator(body.begin(), body.end(), nonce_attr); it != std::sregex_iterator();
         ++it)
        nonces.push_back((*it)[1]);
    ASSERT_EQ(nonces.size(), 2u) << body;
    EXPECT_NE(nonces[0], nonces[1]);
    // Numbers differ both within one page and between two serves of it.
    EXPECT_NE(text_of(a.body), text_of(b.body));
    // Nonces appear in page order, after the configured sources and before the hashes.
    EXPECT_NE(header(a, "Content-Security-Policy")
                  .find("blob: 'nonce-" + nonces[0] + "' 'nonce-" + nonces[1] + "' 'sha256-AAA='"),
              std::string::npos)
        << header(a, "Content-Security-Policy");
}

TEST(AssetServing, PolicyHeaderAddsScriptSrcWithSelfWhenMissing) {
    // When script-src is missing and something is added, policy_header creates it with 'self'.
    // When it exists without 'self', 'self' comes before the nonce. With nothing to add, the
    // directive is left as it is.
    EXPECT_EQ(context::policy_header({{"default-src", "'none'"}}, {}, {"'sha256-X='"}),
              "default-src 'none'; script-src 'self' 'sha256-X='");
    EXPECT_EQ(context::policy_header({{"script-src", "blob:"}}, {"7"}, {}),
              "script-src blob: 'self' 'nonce-7'");
    EXPECT_EQ(context::policy_header({{"script-src", "blob:"}}, {}, {}), "script-src blob:");
    // A nonce passed in the fourth argument lands in style-src instead.
    EXPECT_EQ(context::policy_header({{"style-src", "'self'"}}, {}, {}, {"9"}, {}),
              "style-src 'self' 'nonce-9'");
}

TEST(AssetServing, MissingPageAnswers500AndLogsTheFallbacks) {
    Fixture fixture;
    // Removing the index page makes the final fallback fail too.
    fixture.files.erase("/index.html");
    std::vector<std::pair<LogLevel, std::string>> logged;
    std::mutex mutex;
    // Debug level is needed because the fallback steps are logged at Debug.
    set_log_sink(
        [&](const LogRecord& r) {
            std::lock_guard lock(mutex);
            logged.emplace_back(r.level, std::string(r.message));
        },
        LogLevel::Debug);
    AssetResponse r = context::serve_asset_from(fixture, test_policy, "vistrel://localhost/nowhere");
    // The sink is restored before any check, so a failing check cannot leave it pointing at this
    // test's locals.
    set_log_sink(nullptr, LogLevel::Info);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(text_of(r.body), "asset not found: nowhere");
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "vistrel://localhost");
    // The order is path + ".html", then path + "/index.html", then index.html, then one Error with
    // the response text.
    const std::vector<std::pair<LogLevel, std::string>> expected = {
        {LogLevel::Debug, "Asset `nowhere` not found; fallback to nowhere.html"},
        {LogLevel::Debug, "Asset `nowhere` not found; fallback to nowhere/index.html"},
        {LogLevel::Debug, "Asset `nowhere` not found; fallback to index.html"},
        {LogLevel::Error, "asset not found: nowhere"},
    };
    EXPECT_EQ(logged, expected);
}

TEST(AssetServing, RequestPathsAndKeys) {
    struct Case {
        const char* uri;
        const char* path;
    };
    // A trailing slash is dropped, while a doubled leading slash keeps one. The query is dropped
    // and %20 decoded. A %FF that is not valid UTF-8 becomes the replacement character. The
    // scheme-and-host prefix is stripped as text, so "localhostfoo" leaves "foo". Other schemes
    // get index.html.
    const Case cases[] = {
        {"vistrel://localhost", "index.html"},      {"vistrel://localhost/", "index.html"},
        {"vistrel://localhost/a/b/", "a/b"},        {"vistrel://localhost//a", "/a"},
        {"vistrel://localhost/a%20b?x=%41", "a b"}, {"vistrel://localhost/%FF", "\xEF\xBF\xBD"},
        {"vistrel://localhostfoo", "foo"},          {"other://x/y", "index.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(context::request_path(c.uri), c.path) << c.uri;
    // asset_key adds a leading slash only when it is missing.
    EXPECT_EQ(context::asset_key("a/b"), "/a/b");
    EXPECT_EQ(context::asset_key("/a"), "/a");
}

TEST(AssetTypes, SniffingAndExtensions) {
    struct Case {
        std::string content;
        const char* type;
    };
    // Types come from leading bytes, and leading whitespace before a doctype is skipped. Scripts,
    // stylesheets and short or empty content sniff as text/plain, so those rely on their
    // extension.
    const Case sniffed[] = {
        {"\x89PNG\r\n\x1a\nxxxx", "image/png"},
        {"\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"GIF89a..", "image/gif"},
        {std::string("RIFF\0\0\0\0WEBPVP8", 15), "image/webp"},
        {std::string("wOFF\0\1", 6), "application/font-woff"},
        {"wOF2....", "application/font-woff"},
        {std::string("\0\0\1\0\1\0", 6), "image/vnd.microsoft.icon"},
        {std::string("\0\0\0\x18"
                     "ftypmp42",
                     12),
         "video/mp4"},
        {"%PDF-1.7", "application/pdf"},
        {"  <!DOCTYPE HTML><html>", "text/html"},
        {"<html>", "text/html"},
        {"<?xml version=\"1.0\"?>", "application/xml"},
        {"#!/bin/sh\n", "text/x-shellscript"},
        {"export const a = 1;", "text/plain"},
        {"body{}", "text/plain"},
        {"<b", "text/plain"},
        {"", "text/plain"},
    };
    for (const auto& c : sniffed) {
        Bytes b = bytes_of(c.content);
        EXPECT_EQ(context::sniff_content_type(b), c.type) << c.content;
    }
    // Extension matching is case-sensitive (".JS" is not known). An unknown or missing extension
    // gives text/html, .woff2 among them, since fonts are typed by sniffing. A dot in a directory
    // name does not count.
    const std::pair<const char*, const char*> by_extension[] = {
        {"a.css", "text/css"},
        {"a.less", "text/css"},
        {"a.sass", "text/css"},
        {"a.styl", "text/css"},
        {"a.csv", "text/csv"},
        {"a.html", "text/html"},
        {"a.ico", "image/vnd.microsoft.icon"},
        {"a.js", "text/javascript"},
        {"a.mjs", "text/javascript"},
        {"a.json", "application/json"},
        {"a.jsonld", "application/ld+json"},
        {"a.mp4", "video/mp4"},
        {"a.bin", "application/octet-stream"},
        {"a.rtf", "application/rtf"},
        {"a.svg", "image/svg+xml"},
        {"a.txt", "text/plain"},
        {"a.JS", "text/html"},
        {"noext", "text/html"},
        {"a.woff2", "text/html"},
        {"dir.v1/file", "text/html"},
    };
    for (const auto& [path, type] : by_extension)
        EXPECT_EQ(context::extension_content_type(path), type) << path;
}

TEST(AssetDecoding, DecodesWholeStreamsAndRefusesDamagedOnes) {
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";  // spans many 4096-byte steps
    const Bytes stream = brotli(big);
    auto plain = context::decode_brotli(stream);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(text_of(*plain), big);

    Bytes truncated(stream.begin(), stream.begin() + stream.size() / 2);
    EXPECT_FALSE(context::decode_brotli(truncated).has_value());
    Bytes trailing = stream;
    trailing.push_back(0);
    EXPECT_FALSE(context::decode_brotli(trailing).has_value());
    EXPECT_FALSE(context::decode_brotli(bytes_of("not brotli at all")).has_value());
    // Empty input is refused, but an encoded empty stream, below, decodes to empty output.
    EXPECT_FALSE(context::decode_brotli({}).has_value());
    auto empty = context::decode_brotli(brotli(""));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

// The table built from the web interface's own build output.
TEST(EmbeddedAssets, EveryEntryDecodesAndThePageCarriesEveryScriptHash) {
    auto entries = context::asset_entries();
    if (entries.empty()) GTEST_SKIP() << "this build carries no web assets (no web/dist when it was built)";
    std::size_t scripts = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) {
            // Strictly increasing keys means sorted with no duplicates.
            EXPECT_LT(entries[i - 1].key, entries[i].key);
        }
        EXPECT_TRUE(entries[i].key.starts_with("/"));
        EXPECT_TRUE(context::embedded_assets().get(entries[i].key).has_value()) << entries[i].key;
        // The bool adds 1 for each .js entry.
        scripts += entries[i].key.ends_with(".js");
    }
    auto hashes = context::script_hashes();
    EXPECT_EQ(hashes.size(), scripts);
    EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
    for (auto h : hashes) {
        // "'sha256-" is 8 characters, the 32-byte digest takes 44 base64 characters ending in '=',
        // and the closing quote makes 53.
        EXPECT_EQ(h.size(), 53u);
        EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='"));
    }
    AssetResponse page = context::serve_asset("vistrel://localhost/");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(header(page, "Content-Type"), "text/html");
    const std::string policy = header(page, "Content-Security-Policy");
    std::string script_src;
    // Splits the header on "; "; pos skips the two separator characters, and the last directive
    // runs to the end.
    for (std::size_t pos = 0; pos < policy.size();) {
        std::size_t end = policy.find("; ", pos);
        if (end == std::string::npos) end = policy.size();
        std::string d = policy.substr(pos, end - pos);
        if (d.starts_with("script-src ")) script_src = d;
        if (d.starts_with("style-src ")) {
            EXPECT_EQ(d, "style-src 'self' 'unsafe-inline'");
        }
        pos = end + 2;
    }
    std::string expected_tail;
    for (auto h : hashes) expected_tail += " " + std::string(h);
    // script-src must end with blob: followed by every script hash in sorted order, so nothing may
    // follow the hashes on the real page.
    EXPECT_TRUE(script_src.ends_with("blob:" + expected_tail)) << script_src;
}

#ifdef VISTREL_ASSET_PACK
// The build step on a fixture folder: keys, sorted script hashes, inline-script hashes of pages.
TEST(AssetPack, PacksAFolderWithItsHashes) {
    namespace fs = std::filesystem;
    // A per-process directory keeps parallel runs apart; removing it first clears anything left
    // over.
    const fs::path dir = fs::temp_directory_path() / ("vistrel-asset-pack-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "in/assets");
    auto write = [&](const fs::path& p, std::string_view content) {
        std::ofstream(p, std::ios::binary) << content;
    };
    // The page has one inline script and one uppercase SCRIPT with a src; one page hash is
    // expected below.
    write(dir / "in/index.html",
          "<html><script>console.log(1)</script><SCRIPT src=\"/x.js\"></SCRIPT></html>");
    write(dir / "in/assets/a.js", "export const a = 1;\n");
    write(dir / "in/assets/b.js", "window.x=2");
    write(dir / "in/assets/style.css", "p{}");
    const std::string cmd =
        std::string(VISTREL_ASSET_PACK) + " '" + (dir / "in").string() + "' '" + (dir / "out").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir / "out/assets_table.cpp");
    const std::string table((std::istreambuf_iterator<char>(in)), {});
    for (const char* expected : {
             "{\"/assets/a.js\", 0u,",
             "\"/assets/b.js\"",
             "\"/assets/style.css\"",
             "\"/index.html\"",
             "script_hash_table = {{\n"
             "    \"'sha256-3/UMwHJ4xKoDtMkNRrIhSWaf/XrNbhPexRpO/CyYcgM='\",\n"
             "    \"'sha256-A37NHbOMIwwkh4fmD9e/wMsBAbGHtZU1tudIO+di01A='\",\n}};",
             "page_hash_table = {{\n    \"'sha256-CihokcEcBW4atb/CW/XWsvWwbTjqwQlE9nj9ii5ww5M='\",\n}};",
             "{\"/index.html\", 0u, 1u}",
         }) {
        EXPECT_NE(table.find(expected), std::string::npos) << expected << "\n" << table;
    }
    fs::remove_all(dir);
}
#endif

}  // namespace
