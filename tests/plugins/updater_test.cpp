/*
 * Tests the updater plugin's version order, its reading of a signature's trusted comment, its URL
 * rule, and the whole path of a check followed by a download and install. The install tests run
 * against a local HTTP server whose replies come from the fixture's `manifest` and
 * `served_package`, so a test changes what is served by setting those fields before it calls the
 * plugin. Keys makes a real minisign key pair and signs the package, offer puts the base64
 * signature into the manifest, and plugin_for trusts a chosen key. install then runs check and
 * download_and_install in that order, passing the rid that check returns.
 */
#include "plugins/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "invoke_helper.hpp"
#include "plugins/minisign.hpp"
#include "support/local_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_hooks.hpp"

using vistrel::Json;
using vistrel::fw::Answer;
using vistrel::testing::call_plugin;
using vistrel::testing::FakeApp;
using vistrel::testing::LocalHttpServer;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    // Binary mode returns the bytes unchanged, so the program and the package can be compared
    // exactly.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const fs::path& p, std::string_view s) {
    // The file is truncated first, so a shorter text replaces a longer one completely.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
}

// A key pair and signatures made with the minisign program itself.
struct Keys {
    fs::path dir;
    std::string public_file;
    explicit Keys(fs::path d, const std::string& name) : dir(std::move(d)) {
        // Both key files go into `dir` under the given name; a failed minisign run fails the test
        // but construction still goes on.
        std::string cmd = "minisign -G -W -f -p " + (dir / (name + ".pub")).string() + " -s " +
                          (dir / (name + ".key")).string() + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        public_file = slurp(dir / (name + ".pub"));
        // `key_path` is declared last, so it is assigned here in the body rather than in the
        // initializer list.
        key_path = dir / (name + ".key");
    }
    // As our release step signs: its trusted comment names the version and the platform.
    std::string sign(const fs::path& file, const std::string& version = "0.1.70") const {
        fs::path out = dir / ("release-" + version);
        // The release script signs the program the way a real release is signed, and the test then
        // reads the signature file it names after the version and linux-x86_64.
        std::string cmd = "bash " VISTREL_SOURCE_DIR "/scripts/release.sh --key " + key_path.string() +
                          " --url http://127.0.0.1/r --version " + version + " --program " + file.string() +
                          " " + out.string() + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return slurp(out / ("merovant-vistrel-" + version + "-linux-x86_64.minisig"));
    }
    // With a trusted comment of the caller's choosing.
    std::string sign_with_comment(const fs::path& file, const std::string& comment) const {
        // The comment is wrapped in single quotes so that its tabs reach minisign unchanged; the
        // signature is written next to the signed file.
        std::string cmd = "minisign -S -s " + key_path.string() + " -m " + file.string() + " -x " +
                          file.string() + ".minisig -t '" + comment + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return slurp(file.string() + ".minisig");
    }
    fs::path key_path;
};

// Standard base64 with `=` padding, used because the settings and the manifest carry whole
// minisign files in this form. For example, "ab" skips the loop and takes the two-byte branch: v =
// 0x616200 gives the indices 24, 22 and 8, so the result is "YWI=".
std::string base64(std::string_view s) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < s.size(); i += 3) {
        unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8 | (unsigned char)s[i + 2];
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    if (i + 1 == s.size()) {
        unsigned v = (unsigned char)s[i] << 16;
        out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == s.size()) {
        unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8;
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
    }
    return out;
}

// Each test gets a fresh temporary folder holding the old program and the package, and a server
// that reads the current manifest and package on every request.
class UpdaterTest : public ::testing::Test {
  protected:
    fs::path dir;
    std::string manifest;
    std::string package = "#!/bin/sh\necho new version\n";
    std::string served_package;  // what the server sends for /package
    LocalHttpServer server{[this](const LocalHttpServer::Request& r, const auto&) -> std::string {
        // A path nobody has filled, such as /latest.json before offer(), gets an empty body and so
        // a 404.
        std::string body = r.path == "/latest.json" ? manifest : r.path == "/package" ? served_package : "";
        if (body.empty()) return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }};
    FakeApp app;
    vistrel::testing::InstalledHooks hooks;  // the server is plain http on the loopback address

    void SetUp() override {
        hooks->loopback = true;
        dir = vistrel::testing::make_temp_dir("vistrel-updater");
        // The old program is made executable so that the install can later be seen to keep the
        // mode (0755).
        spit(dir / "program", "old program");
        ::chmod((dir / "program").c_str(), 0755);
        spit(dir / "package", package);
        // The served package starts equal to the signed one; a case may later change only what is
        // sent.
        served_package = package;
    }
    void TearDown() override { fs::remove_all(dir); }

    vistrel::plugins::UpdaterPlugin plugin_for(const Keys& trusted) {
        vistrel::plugins::UpdaterSettings s;
        s.endpoint = server.url("/latest.json");
        s.public_key = base64(trusted.public_file);
        // The running version is 0.1.69, so an offer of 0.1.70 is newer and an offer of 0.1.69 is
        // not.
        s.current_version = "0.1.69";
        s.executable = dir / "program";
        return vistrel::plugins::UpdaterPlugin(s);
    }

    void offer(const std::string& version, const std::string& signature) {
        manifest =
            Json{{"version", version},
                 {"notes", "Fixes"},
                 {"pub_date", "2026-12-01T00:00:00Z"},
                 {"platforms",
                  {{"linux-x86_64", {{"url", server.url("/package")}, {"signature", base64(signature)}}}}}}
                .dump();
    }

    // check, then download_and_install; the install's answer.
    Answer install(vistrel::plugins::UpdaterPlugin& plugin) {
        auto checked = call_plugin(plugin, app, "check", Json::object()).wait();
        EXPECT_EQ(checked.kind, Answer::Kind::Value);
        // When check finds nothing newer (a null value) or fails, that answer is returned as it is
        // and no install is tried.
        if (!checked.value.is_object()) return checked;
        EXPECT_EQ(checked.value["version"], "0.1.70");
        EXPECT_EQ(checked.value["currentVersion"], "0.1.69");
        return call_plugin(plugin, app, "download_and_install",
                           Json{{"rid", checked.value["rid"]}, {"onEvent", "__CHANNEL__:7"}})
            .wait();
    }
};

}  // namespace

TEST(UpdaterVersions, Order) {
    using vistrel::plugins::compare_versions;
    EXPECT_EQ(compare_versions("0.1.70", "0.1.69"), 1);
    // A leading "v" is ignored, and the parts compare as numbers, so 10 is greater than 9.
    EXPECT_EQ(compare_versions("v1.2.10", "1.2.9"), 1);
    EXPECT_EQ(compare_versions("0.1.69", "0.1.70"), -1);
    EXPECT_EQ(compare_versions("1.2.9", "1.3.0"), -1);
    // A pre-release ranks below the same version without one.
    EXPECT_EQ(compare_versions("1.2.0-beta", "1.2.0"), -1);
    EXPECT_EQ(compare_versions("0.1.69", "0.1.69"), 0);
    // Three parts are read; what a longer version adds after them changes nothing.
    EXPECT_EQ(compare_versions("1.2.3.4", "1.2.3"), 0);
    EXPECT_EQ(compare_versions("1.2.3.4.5-rc", "1.2.3-rc"), 0);
}

// Pre-releases in semantic-version order, each pair lower first; and the other way round.
TEST(UpdaterVersions, PreReleasesInSemanticVersionOrder) {
    using vistrel::plugins::compare_versions;
    const std::pair<const char*, const char*> ascending[] = {
        {"1.0.0-beta.9", "1.0.0-beta.10"},      // numbers by value, not as text
        {"1.0.0-beta.009", "1.0.0-beta.10"},    // leading zeros do not count
        {"1.0.0-alpha", "1.0.0-alpha.1"},       // fewer identifiers first
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // a number before a word
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"},
        {"1.0.0-2", "1.0.0-10"},
        {"1.0.0-rc.99999999999999999999", "1.0.0-rc.100000000000000000000"},  // past 64 bits
    };
    for (const auto& [lower, higher] : ascending) {
        EXPECT_EQ(compare_versions(lower, higher), -1) << lower << " < " << higher;
        EXPECT_EQ(compare_versions(higher, lower), 1) << higher << " > " << lower;
    }
    // Build metadata after "+" is ignored, as is the "v".
    EXPECT_EQ(compare_versions("1.0.0-beta.10", "v1.0.0-beta.10+build.5"), 0);
}

TEST_F(UpdaterTest, NothingNewerIsOffered) {
    Keys keys(dir, "k");
    // The signature is valid, but the offer is not newer, so check answers null.
    offer("0.1.69", keys.sign(dir / "package"));
    auto plugin = plugin_for(keys);
    auto checked = call_plugin(plugin, app, "check", Json::object()).wait();
    ASSERT_EQ(checked.kind, Answer::Kind::Value);
    EXPECT_TRUE(checked.value.is_null());
}

TEST_F(UpdaterTest, AGoodPackageReplacesTheProgram) {
    Keys keys(dir, "k");
    offer("0.1.70", keys.sign(dir / "package"));
    auto plugin = plugin_for(keys);
    auto installed = install(plugin);
    ASSERT_EQ(installed.kind, Answer::Kind::Value) << installed.value;
    EXPECT_EQ(slurp(dir / "program"), package);
    struct stat st {};
    ::stat((dir / "program").c_str(), &st);
    // The new file keeps the old file's permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    auto events = app.channel_messages();
    // Events arrive in order: Started, which carries the package's size, then at least one
    // Progress, then Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().second["event"], "Started");
    EXPECT_EQ(events.front().second["data"]["contentLength"], package.size());
    EXPECT_EQ(events[1].second["event"], "Progress");
    EXPECT_EQ(events.back().second["event"], "Finished");
}

TEST_F(UpdaterTest, BadPackagesLeaveTheProgramUntouched) {
    Keys trusted(dir, "trusted");
    Keys other(dir, "other");
    struct Case {
        std::string name;
        std::function<void()> arrange;
    };
    // One signature from the trusted key, shared by the cases that change the bytes or the
    // signature rather than the key.
    auto signature = trusted.sign(dir / "package");
    const Case cases[] = {
        {"another key", [&] { offer("0.1.70", other.sign(dir / "package")); }},
        {"tampered bytes",
         [&] {
             offer("0.1.70", signature);
             served_package = package + "tampered";
         }},
        {"truncated download",
         [&] {
             offer("0.1.70", signature);
             served_package = package.substr(0, package.size() / 2);
         }},
        {"broken signature",
         [&] {
             std::string broken = signature;
             // This flips the low bit of a byte on the signature file's second line.
             broken[broken.find('\n') + 5] ^= 1;
             offer("0.1.70", broken);
         }},
    };
    for (const auto& c : cases) {
        // Reset before each case, because two of the cases replace what is served.
        served_package = package;
        c.arrange();
        auto plugin = plugin_for(trusted);
        auto installed = install(plugin);
        EXPECT_EQ(installed.kind, Answer::Kind::Error) << c.name;
        EXPECT_EQ(slurp(dir / "program"), "old program") << c.name;
        // No leftover .program.update file may remain beside the program either.
        EXPECT_FALSE(fs::exists(dir / ".program.update")) << c.name;
    }
}

// A package signed with our key for another release is refused: the signature's trusted
// comment must name the offered version and our platform.
TEST_F(UpdaterTest, APackageSignedForAnotherReleaseIsRefused) {
    Keys trusted(dir, "trusted");
    struct Case {
        std::string name;
        std::string signature;
        std::string error;
    };
    const Case cases[] = {
        {"an older release offered as new", trusted.sign(dir / "package", "0.1.60"),
         "the update's signature is not for version 0.1.70"},
        {"another version", trusted.sign(dir / "package", "0.1.71"),
         "the update's signature is not for version 0.1.70"},
        {"another platform",
         trusted.sign_with_comment(dir / "package", "timestamp:1\tversion:0.1.70\tplatform:linux-aarch64"),
         "the update's signature is not for linux-x86_64"},
        {"no version", trusted.sign_with_comment(dir / "package", "timestamp:1\tfile:package"),
         "the update's signature is not for version 0.1.70"},
        {"the version as a prefix",
         trusted.sign_with_comment(dir / "package", "version:0.1.70.1\tplatform:linux-x86_64"),
         "the update's signature is not for version 0.1.70"},
    };
    for (const auto& c : cases) {
        offer("0.1.70", c.signature);
        auto plugin = plugin_for(trusted);
        auto installed = install(plugin);
        ASSERT_EQ(installed.kind, Answer::Kind::Error) << c.name;
        EXPECT_EQ(installed.value, c.error) << c.name;
        EXPECT_EQ(slurp(dir / "program"), "old program") << c.name;
    }
}

TEST(UpdaterReleaseComment, BindsVersionPlatformAndNewness) {
    using vistrel::plugins::check_release_comment;
    // Fields are separated by tabs; other fields, such as timestamp and file, are passed over.
    EXPECT_TRUE(check_release_comment("timestamp:1\tfile:x\tversion:0.1.70\tplatform:linux-x86_64", "0.1.70",
                                      "0.1.69"));
    auto same = check_release_comment("version:0.1.69\tplatform:linux-x86_64", "0.1.69", "0.1.69");
    ASSERT_FALSE(same);
    // The offered version must also be strictly newer than the running one.
    EXPECT_EQ(same.error(), "the update is not newer than the running version 0.1.69");
    // With a space in place of the tab, the version field reads as "0.1.70 platform:linux-x86_64",
    // and the comment is refused.
    EXPECT_FALSE(check_release_comment("version:0.1.70 platform:linux-x86_64", "0.1.70", "0.1.69"));
}

TEST(UpdaterUrls, OnlyHttpsOutsideTheLoopback) {
    // No test hooks are installed here, so plain http is refused even though the host is not
    // local.
    EXPECT_TRUE(vistrel::plugins::check_update_url("https://downloads.merovant.com/x").has_value());
    EXPECT_FALSE(vistrel::plugins::check_update_url("http://downloads.merovant.com/x").has_value());
    EXPECT_FALSE(vistrel::plugins::check_update_url("file:///etc/passwd").has_value());
}
