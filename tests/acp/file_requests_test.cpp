/*
 * Tests how agent file requests are recognised and served inside a session folder. The
 * parameterised fixture builds a canonical temporary tree with a project folder, an outside
 * folder, symbolic links leading in and out, dangling links and a FIFO. It then opens a
 * SessionFolder on the project and sends JSON-RPC requests through serve_file_request. Each
 * parameterised case runs twice, once per open method chosen through the hook, and checks exact
 * error texts, slicing by line and limit, the modes of written files and the read size bound.
 */
#include "acp/file_requests.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "agent_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_hooks.hpp"

namespace fs = std::filesystem;
using acp_test::read_file;
using acp_test::write_file;
using vistrel::Json;
using vistrel::acp::SessionFolder;

namespace {

// Run once with openat2 and once with the walk used where the kernel lacks it.
class FileRequests : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // true selects the walk and false openat2, matching the suite names given at the end.
        hooks->walk = GetParam();
        // Canonical so the tree's own path contains no symbolic link, since the walk follows none.
        root = fs::canonical(vistrel::testing::make_temp_dir("vistrel-fsreq"));
        folder = root / "proj";
        outside = root / "outside";
        fs::create_directories(folder / "sub");
        fs::create_directories(outside);
        write_file(folder / "notes.txt", "a\nb\nc\n");
        write_file(folder / "crlf.txt", "a\r\nb");
        // A byte that is not valid UTF-8, for the decoding error on read.
        write_file(folder / "bad.bin", "ok\xff\n");
        write_file(outside / "secret.txt", "secret");
        // link_out, linkdir_out and dangling_out lead outside through a file, a folder and a
        // target that does not exist yet; link_in stays inside, and dangling_rel names a missing
        // file inside.
        fs::create_symlink(outside / "secret.txt", folder / "link_out");
        fs::create_symlink(outside, folder / "linkdir_out");
        fs::create_symlink(folder / "notes.txt", folder / "link_in");
        fs::create_symlink(outside / "new.txt", folder / "dangling_out");
        fs::create_symlink("created.txt", folder / "dangling_rel");
        // A FIFO is not a regular file, and opening one to write with no reader fails at once
        // instead of waiting.
        ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
        auto opened = SessionFolder::open(folder.string());
        ASSERT_TRUE(opened.has_value());
        session.emplace(std::move(*opened));
    }
    void TearDown() override { fs::remove_all(root); }

    std::expected<Json, std::string> serve(const std::string& method, Json params) {
        Json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}};
        // A discarded value leaves params out of the request entirely, which is how no_params is
        // sent.
        if (!params.is_discarded()) request["params"] = std::move(params);
        return vistrel::acp::serve_file_request(*session, request);
    }
    std::string in(const std::string& rel) const { return (folder / rel).string(); }

    fs::path root, folder, outside;
    vistrel::testing::InstalledHooks hooks;
    std::optional<SessionFolder> session;
};

const Json no_params = Json(Json::value_t::discarded);

}  // namespace

TEST(FileRequestShape, WhatCountsAsAFileRequest) {
    struct Case {
        const char* json;
        bool is_request;
    };
    // A request needs an id, even null, and a string method starting with the case-sensitive
    // prefix fs/, followed by anything or nothing; without an id it is a notification, and arrays
    // and scalars never count.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":3,"method":"fs/read_text_file","params":{}})", true},
        {R"({"id":null,"method":"fs/"})", true},
        {R"({"method":"fs/read_text_file","params":{"path":"/x"}})", false},  // a notification
        {R"({"id":1,"method":"fs"})", false},
        {R"({"id":1,"method":"FS/read_text_file"})", false},
        {R"({"id":1,"method":5})", false},
        {R"({"id":1,"method":"session/request_permission"})", false},
        {R"([{"id":1,"method":"fs/read_text_file"}])", false},
        {"42", false},
    };
    for (const auto& c : cases) {
        auto v = vistrel::parse_json(c.json);
        ASSERT_TRUE(v.has_value()) << c.json;
        EXPECT_EQ(vistrel::acp::is_file_request(*v), c.is_request) << c.json;
    }
}

TEST_P(FileRequests, PathChecksAndTheirTexts) {
    struct Case {
        std::string method;
        Json params;
        std::string error;
    };
    // Containment is checked by whole path components and before existence: proj2 beside proj and
    // a folder that does not exist both count as outside, not as missing.
    const std::string outside_text = "outside the session folder";
    // Path checks come before the method is looked at: fs/delete without a path gives "path is
    // required", and only with a valid path does it reach "Not supported". Any .. is refused, even
    // one that would stay inside, as sub/../x.txt shows.
    const Case cases[] = {
        {"fs/read_text_file", no_params, "path is required"},
        {"fs/read_text_file", Json::array({in("notes.txt")}), "path is required"},
        {"fs/read_text_file", {{"path", 5}}, "path is required"},
        {"fs/delete", no_params, "path is required"},
        {"fs/read_text_file", {{"path", "notes.txt"}}, "path must be absolute, without .."},
        {"fs/read_text_file", {{"path", ""}}, "path must be absolute, without .."},
        {"fs/read_text_file", {{"path", in("../outside/secret.txt")}}, "path must be absolute, without .."},
        {"fs/write_text_file",
         {{"path", in("sub/../x.txt")}, {"content", "x"}},
         "path must be absolute, without .."},
        {"fs/read_text_file", {{"path", (outside / "secret.txt").string()}}, outside_text},
        {"fs/read_text_file", {{"path", (root / "proj2/x").string()}}, outside_text},  // /a/bc is not in /a/b
        {"fs/read_text_file", {{"path", "/vistrel-no-such-folder/x.txt"}}, outside_text},
        {"fs/read_text_file", {{"path", in("link_out")}}, outside_text},
        {"fs/write_text_file", {{"path", in("link_out")}, {"content", "x"}}, outside_text},
        {"fs/read_text_file", {{"path", in("linkdir_out/secret.txt")}}, outside_text},
        {"fs/write_text_file", {{"path", in("linkdir_out/planted.txt")}, {"content", "x"}}, outside_text},
        {"fs/write_text_file", {{"path", in("dangling_out")}, {"content", "x"}}, outside_text},
        {"fs/read_text_file", {{"path", in("dangling_out")}}, outside_text},
        {"fs/read_text_file", {{"path", in("fifo")}}, "not a regular file"},
        {"fs/write_text_file",
         {{"path", in("fifo")}, {"content", "x"}},
         "No such device or address (os error 6)"},
        {"fs/read_text_file", {{"path", in("sub")}}, "Is a directory (os error 21)"},
        {"fs/read_text_file", {{"path", folder.string() + "/"}}, "Is a directory (os error 21)"},
        {"fs/read_text_file", {{"path", in("missing.txt")}}, "No such file or directory (os error 2)"},
        {"fs/read_text_file", {{"path", in("bad.bin")}}, "stream did not contain valid UTF-8"},
        {"fs/write_text_file",
         {{"path", in("notes.txt/inner.txt")}, {"content", "x"}},
         "File exists (os error 17)"},
        {"fs/write_text_file",
         {{"path", in("notes.txt/deeper/inner.txt")}, {"content", "x"}},
         "Not a directory (os error 20)"},
        {"fs/delete", {{"path", in("notes.txt")}}, "Not supported"},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        // Writing below a regular file fails differently by depth: notes.txt/inner.txt reports
        // File exists, while notes.txt/deeper/inner.txt reports Not a directory.
        auto r = serve(c.method, c.params);
        // Every case must fail; a success prints the JSON that came back so the case is easy to
        // find.
        ASSERT_FALSE(r.has_value()) << c.method << " " << c.params.dump() << " gave " << r->dump();
        EXPECT_EQ(r.error(), c.error) << c.method << " " << c.params.dump();
        // Refused, not held open on a peer: one generous bound.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << c.params.dump();
    }
    // Nothing was planted outside, and the files that were refused are unchanged.
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    // These are the names that the linkdir_out and dangling_out writes would have created outside.
    EXPECT_FALSE(fs::exists(outside / "planted.txt"));
    EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
}

TEST_P(FileRequests, ReadsLinesAndLimits) {
    struct Case {
        const char* file;
        Json params;  // besides "path"
        std::string content;
    };
    const Case cases[] = {
        {"notes.txt", {{"line", 2}, {"limit", 1}}, "b"},
        {"notes.txt", {{"line", 1}}, "a\nb\nc\n"},
        {"notes.txt", {{"limit", 0}}, ""},
        {"notes.txt", {{"line", 10}}, ""},
        {"notes.txt", {{"line", 2}}, "b\nc"},
        {"notes.txt", {{"line", 2.0}}, "a\nb\nc\n"},
        {"notes.txt", {{"line", -3}}, "a\nb\nc\n"},
        {"notes.txt", {{"line", "2"}, {"limit", nullptr}}, "a\nb\nc\n"},
        {"notes.txt", {{"line", 0}, {"limit", 2}}, "a\nb"},
        {"crlf.txt", {{"line", 1}, {"limit", 5}}, "a\nb"},
        {"crlf.txt", Json::object(), "a\r\nb"},
        {"link_in", Json::object(), "a\nb\nc\n"},
    };
    for (const auto& c : cases) {
        Json params = c.params;
        params["path"] = in(c.file);
        auto r = serve("fs/read_text_file", params);
        ASSERT_TRUE(r.has_value()) << params.dump() << ": " << r.error();
        EXPECT_EQ(*r, Json({{"content", c.content}})) << params.dump();
    }
    // Repeated slashes and a dot component still name the same file.
    auto spaced = serve("fs/read_text_file", {{"path", folder.string() + "//./notes.txt"}});
    ASSERT_TRUE(spaced.has_value());
    EXPECT_EQ((*spaced)["content"], "a\nb\nc\n");
}

TEST_P(FileRequests, WritesCreateFoldersAndReplaceContent) {
    // What the agent makes gets the modes any program's new files and folders get.
    const mode_t mask = ::umask(022);
    // Both missing folders, new and new/deep, are created by this one write, and the content bytes
    // are written unchanged.
    auto r = serve("fs/write_text_file", {{"path", in("new/deep/file.txt")}, {"content", "h\xC3\xA9\n"}});
    ASSERT_TRUE(r.has_value()) << r.error();
    // A successful write answers with null.
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(read_file(folder / "new/deep/file.txt"), "h\xC3\xA9\n");
    ::umask(mask);
    EXPECT_EQ(fs::status(folder / "new/deep/file.txt").permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(folder / "new/deep").permissions(), fs::perms(0755));

    r = serve("fs/write_text_file", {{"path", in("notes.txt")}, {"content", "x"}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(read_file(folder / "notes.txt"), "x");

    // A null content is sent by leaving the key out, and 5 is content that is not a string; both
    // leave the file empty.
    for (const Json& content : {Json(), Json(5)}) {
        Json params = {{"path", in("notes.txt")}};
        if (!content.is_null()) params["content"] = content;
        ASSERT_TRUE(serve("fs/write_text_file", params).has_value());
        EXPECT_EQ(read_file(folder / "notes.txt"), "");
    }

    // A relative link that dangles inside the folder is written through, as a plain open would;
    // the walk follows no link at all and refuses it.
    auto through_link = serve("fs/write_text_file", {{"path", in("dangling_rel")}, {"content", "made"}});
    if (GetParam()) {
        ASSERT_FALSE(through_link.has_value());
        EXPECT_EQ(through_link.error(), "outside the session folder");
        EXPECT_FALSE(fs::exists(folder / "created.txt"));
    } else {
        ASSERT_TRUE(through_link.has_value()) << through_link.error();
        EXPECT_EQ(read_file(folder / "created.txt"), "made");
    }
}

// What an agent may read is bounded (64 MiB): a larger file is refused by its size before a byte
// is read; a file of exactly the bound is read whole. A read that fails says why.
TEST_P(FileRequests, AFileOverTheReadBoundIsRefused) {
    // 64 shifted left by 20 is 67108864 bytes, the bound itself; the second file is one byte over
    // it.
    for (const auto& [name, size] : {std::pair{"limit.txt", std::uintmax_t{64} << 20},
                                     std::pair{"over.txt", (std::uintmax_t{64} << 20) + 1}}) {
        write_file(folder / name, "");
        fs::resize_file(folder / name, size);  // sparse: no disk space used
    }
    auto over = serve("fs/read_text_file", {{"path", in("over.txt")}});
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "file is too large (over 64 MiB)");
    auto limit = serve("fs/read_text_file", {{"path", in("limit.txt")}});
    ASSERT_TRUE(limit.has_value()) << limit.error();
    EXPECT_EQ((*limit)["content"].get_ref<const std::string&>().size(), 67108864u);

    // A process's memory is a regular file whose first page cannot be read.
    const std::string proc = "/proc/" + std::to_string(::getpid());
    // With /proc/<pid> as the session folder its mem file is inside, so the path checks pass and
    // the failure comes from the read itself.
    auto opened = SessionFolder::open(proc);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    auto failed = vistrel::acp::serve_file_request(*opened, {{"jsonrpc", "2.0"},
                                                             {"id", 1},
                                                             {"method", "fs/read_text_file"},
                                                             {"params", {{"path", proc + "/mem"}}}});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Input/output error (os error 5)");
}

// The naming lambda maps false to openat2 and true to walk, giving each test name its suffix.
INSTANTIATE_TEST_SUITE_P(OpenWays, FileRequests, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "walk" : "openat2"; });

TEST(FileRequestLines, CollectLinesSkipping) {
    using V = std::vector<std::string_view>;
    // Splits on newline and drops a carriage return only right before one, so a final b followed
    // by a carriage return keeps it; a final newline ends the last line instead of starting an
    // empty one, and skipping more lines than exist gives nothing.
    EXPECT_EQ(vistrel::acp::collect_lines_skipping("a\nb\r\nc\n", 0), (V{"a", "b", "c"}));
    EXPECT_EQ(vistrel::acp::collect_lines_skipping("a\nb\r\nc", 1), (V{"b", "c"}));
    EXPECT_EQ(vistrel::acp::collect_lines_skipping("a\n\nb\r", 0), (V{"a", "", "b\r"}));
    EXPECT_EQ(vistrel::acp::collect_lines_skipping("", 0), V{});
    EXPECT_EQ(vistrel::acp::collect_lines_skipping("a\n", 5), V{});
}
