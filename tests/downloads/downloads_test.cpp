/*
 * Tests saving a downloaded body. download_file_name turns an optional suggested name into a
 * usable file name, and extension_of reads its extension. save_download checks the body and its
 * size, asks a SaveDialog where to write, and then writes the bytes. ScriptedDialog returns a
 * preset answer and records each request, so tests can check what was suggested and whether the
 * dialog opened at all. The fixture gives each test a fresh temporary folder.
 */
#include "downloads/downloads.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace vistrel::downloads {
namespace {

// Answers like a person would, and remembers what it was asked.
class ScriptedDialog : public SaveDialog {
  public:
    // An empty optional means the person cancelled, a path means they chose one, and an unexpected
    // value is an error from the dialog itself; the default is a cancel.
    std::expected<std::optional<std::string>, std::string> answer = std::optional<std::string>{};
    std::vector<SaveRequest> asked;
    std::expected<std::optional<std::string>, std::string> ask(const SaveRequest& r) override {
        asked.push_back(r);
        return answer;
    }
};

// ext is nullopt when the name has no dot and an empty string when it ends with one.
struct NameCase {
    std::optional<std::string> header;
    std::string name;
    std::optional<std::string> ext;
};

// Only the last part after a slash or backslash is kept. Characters such as ? * : | < > and
// quotes, and a tab, are dropped. A bell or non-ASCII byte gives the fallback name download. Names
// are cut to 120 characters, which can cut into the extension: 118 y characters plus .tar.gz keeps
// only .t, and the 130-character name loses .txt entirely.
TEST(DownloadName, CleansTheSuggestedName) {
    const std::string long_name = std::string(126, 'x') + ".txt";  // 130 characters
    const NameCase cases[] = {
        {std::nullopt, "download", std::nullopt},
        {"report.pdf", "report.pdf", "pdf"},
        {"a/b/report.pdf", "report.pdf", "pdf"},
        {"C:\\temp\\x.txt", "x.txt", "txt"},
        {"folder/", "download", std::nullopt},
        {"..hidden.txt", "hidden.txt", "txt"},
        {"notes.", "notes.", ""},
        {"what?*.csv", "what.csv", "csv"},
        {"   ", "download", std::nullopt},
        {"...", "download", std::nullopt},
        {"?*:|", "download", std::nullopt},
        {" . .x ", ".x", "x"},
        {"caf\xc3\xa9.txt", "download", std::nullopt},
        {"bell\x07.txt", "download", std::nullopt},
        {"tab\there.txt", "tabhere.txt", "txt"},
        {"<\"a\">.md", "a.md", "md"},
        {long_name, std::string(120, 'x'), std::nullopt},
        {std::string(118, 'y') + ".tar.gz", std::string(118, 'y') + ".t", "t"},
    };
    for (const auto& c : cases) {
        // Passed as a pointer, null when there is no header, the same way save_download receives
        // it.
        const std::string* h = c.header ? &*c.header : nullptr;
        std::string name = download_file_name(h);
        EXPECT_EQ(name, c.name) << (c.header ? *c.header : "(none)");
        EXPECT_EQ(extension_of(name), c.ext) << name;
    }
}

class SaveDownload : public ::testing::Test {
  protected:
    void SetUp() override { dir = vistrel::testing::make_temp_dir("vistrel-dl"); }
    void TearDown() override {
        // Write permission is restored first, because a test may leave the folder read-only, which
        // would stop remove_all from deleting its contents.
        chmod(dir.c_str(), 0700);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    ScriptedDialog dialog;
};

// max_file_bytes is an inclusive limit: a body of exactly that size reaches the dialog, and one
// more byte is refused before it opens.
TEST_F(SaveDownload, AcceptsExactly64MiB) {
    std::vector<std::uint8_t> body(max_file_bytes, 7);
    std::string header = "big.bin";
    dialog.answer = std::optional<std::string>{};  // the dialog opens; the person cancels
    auto saved = save_download(&body, &header, dialog);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(dialog.asked.size(), 1u);

    body.push_back(0);
    dialog.asked.clear();
    EXPECT_EQ(save_download(&body, &header, dialog).error(), "the file is too large to save");
    EXPECT_TRUE(dialog.asked.empty());  // refused before any dialog
}

// The target already holds longer content, so the equal check proves the file is truncated. The
// body holds a zero byte and 0xff, so it must be written as binary.
TEST_F(SaveDownload, WritesTheBytesWhereTheDialogSays) {
    std::vector<std::uint8_t> body{'h', 'i', 0, 0xff};
    std::string header = "what?*.csv";
    auto target = dir / "out.csv";
    { std::ofstream(target) << "an older and longer content"; }
    dialog.answer = std::optional<std::string>{target.string()};
    auto saved = save_download(&body, &header, dialog);
    // saved is an expected holding an optional path: the outer check is success, and the inner one
    // is that a path was chosen.
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(**saved, target.string());
    ASSERT_EQ(dialog.asked.size(), 1u);
    EXPECT_EQ(dialog.asked[0].suggested_name, "what.csv");
    EXPECT_EQ(dialog.asked[0].filter_extension, "csv");
    std::ifstream in(target, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, std::string("hi\0\xff", 4));

    std::vector<std::uint8_t> empty;
    dialog.answer = std::optional<std::string>{(dir / "empty").string()};
    // A null header suggests download with no filter extension, and an empty body still creates an
    // empty file.
    ASSERT_TRUE(save_download(&empty, nullptr, dialog));
    EXPECT_EQ(dialog.asked.back().suggested_name, "download");
    EXPECT_FALSE(dialog.asked.back().filter_extension);
    EXPECT_EQ(std::filesystem::file_size(dir / "empty"), 0u);
}

TEST_F(SaveDownload, CancelErrorsAndJsonBodies) {
    std::vector<std::uint8_t> body{'x'};
    dialog.answer = std::optional<std::string>{};
    auto cancelled = save_download(&body, nullptr, dialog);
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);
    // A cancel writes nothing into the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    dialog.answer = std::unexpected(std::string("the chosen location is not a local file"));
    EXPECT_EQ(save_download(&body, nullptr, dialog).error(), "the chosen location is not a local file");

    // A null body is refused with its own message.
    EXPECT_EQ(save_download(nullptr, nullptr, dialog).error(), "expected the file as raw bytes");

    // Skipped when running as root, which can write into the read-only folder anyway.
    if (geteuid() != 0) {
        chmod(dir.c_str(), 0500);
        dialog.answer = std::optional<std::string>{(dir / "ro.txt").string()};
        EXPECT_EQ(save_download(&body, nullptr, dialog).error(),
                  "could not save " + (dir / "ro.txt").string() + ": Permission denied (os error 13)");
    }
    // A missing parent folder is not created; the error carries the OS message and its number.
    dialog.answer = std::optional<std::string>{(dir / "missing/x.txt").string()};
    EXPECT_EQ(
        save_download(&body, nullptr, dialog).error(),
        "could not save " + (dir / "missing/x.txt").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vistrel::downloads
