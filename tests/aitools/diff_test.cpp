/*
 * The unified_diff tests compare its output with GNU diff -u and check it by applying it with
 * patch, both run as shell commands on files under the test home. Fixed cases must match GNU
 * output byte for byte and must patch back to the new text. Random texts only need the same number
 * of changed lines as GNU diff, and must still apply. Direct checks cover line-end handling and a
 * whole-file rewrite. Both helpers reuse fixed file names, so each call overwrites the files left
 * by the previous one.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <random>

#include "aitools/unified_diff.hpp"
#include "support.hpp"

namespace vistrel::aitools {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class DiffTest : public testing::HomeTest {
  protected:
    // GNU diff's unified output for the same texts and label.
    std::string gnu_diff(std::string_view a, std::string_view b, std::string_view label) {
        write_file(home / "a", a);
        write_file(home / "b", b);
        // Giving the same label to both sides puts it on the --- and +++ lines in place of file
        // names and timestamps, so the header can equal the one unified_diff writes.
        std::string cmd = "/usr/bin/diff -u --label '" + std::string(label) + "' --label '" +
                          std::string(label) + "' '" + (home / "a").string() + "' '" + (home / "b").string() +
                          "' > '" + (home / "out").string() + "'";
        int rc = std::system(cmd.c_str());
        // diff exits 0 for equal texts and 1 for different ones, so either counts as success; 2 or
        // a signal fails.
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) <= 1) << cmd;
        return read_file(home / "out");
    }
    // Applies a diff with patch(1) and gives the result.
    std::string patched(std::string_view a, const std::string& diff) {
        write_file(home / "p", a);
        write_file(home / "d", diff);
        // -s keeps patch quiet, and -o writes the result to r, leaving p untouched.
        std::string cmd = "/usr/bin/patch -s -o '" + (home / "r").string() + "' '" + (home / "p").string() +
                          "' < '" + (home / "d").string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << diff;
        return read_file(home / "r");
    }
};

std::string numbered(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
    return out;
}

TEST_F(DiffTest, SameAsGnuDiffForLfFiles) {
    struct Case {
        const char* name;
        std::string a, b;
    };
    const std::string base = numbered(1, 40);
    auto replace = [&](std::string text, const std::string& from, const std::string& to) {
        // Only the first occurrence is replaced.
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::vector<Case> cases = {
        {"missing file", "", "{\n  \"a\": 1\n}\n"},
        {"insert in the middle", base, replace(base, "line 20\n", "line 20\nnew a\nnew b\n")},
        {"changes six lines apart share a hunk", base,
         replace(replace(base, "line 10\n", "ten\n"), "line 17\n", "seventeen\n")},
        {"changes seven lines apart do not", base,
         replace(replace(base, "line 10\n", "ten\n"), "line 18\n", "eighteen\n")},
        {"first and last lines", base, replace(replace(base, "line 1\n", ""), "line 40\n", "forty\n")},
        {"last line without line feed changes", "a\nb\nc", "a\nb\nC\n"},
        {"both without line feed", "a\nb\nc", "a\nB\nc"},
        {"delete all", "x\ny\n", ""},
        {"json entry appended",
         "{\n  \"mcpServers\": {\n    \"a\": {\n      \"command\": \"x\"\n    }\n  }\n}\n",
         "{\n  \"mcpServers\": {\n    \"a\": {\n      \"command\": \"x\"\n    },\n    \"merovant\": {\n      \"command\": \"y\"\n    }\n  }\n}\n"},
    };
    // The label appears only as header text; nothing is read from that path.
    const std::string label = "/home/u/.cursor/mcp.json";
    for (const auto& c : cases) {
        std::string mine = unified_diff(c.a, c.b, label);
        EXPECT_EQ(mine, gnu_diff(c.a, c.b, label)) << c.name;
        EXPECT_EQ(patched(c.a, mine), c.b) << c.name;
    }
    // Identical texts give an empty string, not bare headers.
    EXPECT_EQ(unified_diff(base, base, label), "");
}

TEST_F(DiffTest, RandomEditsAreMinimalAndApply) {
    // The fixed seed makes every run identical. Lines drawn from four letters repeat often, so
    // several equally short edit scripts can exist.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        auto random_text = [&](int lines) {
            std::string out;
            for (int i = 0; i < lines; ++i) out += std::string(1, static_cast<char>('a' + rng() % 4)) + "\n";
            return out;
        };
        // Lengths run from 0 to 29, so empty texts occur on either side.
        std::string a = random_text(static_cast<int>(rng() % 30));
        std::string b = random_text(static_cast<int>(rng() % 30));
        std::string mine = unified_diff(a, b, "f");
        std::string theirs = gnu_diff(a, b, "f");
        auto count = [](const std::string& d, char mark) {
            int n = 0;
            for (auto line : split_lines(d)) {
                // Skipping --- and +++ leaves only the body lines; single-letter lines can never
                // start with those markers.
                if (!line.empty() && line[0] == mark && !line.starts_with("---") && !line.starts_with("+++"))
                    ++n;
            }
            return n;
        };
        // Where several shortest scripts exist the hunks may differ; their size may not.
        EXPECT_EQ(count(mine, '-') + count(mine, '+'), count(theirs, '-') + count(theirs, '+'))
            << a << "\n--\n"
            << b;
        // An empty diff means the texts are equal, so patch is not run.
        if (!mine.empty()) {
            EXPECT_EQ(patched(a, mine), b);
        }
    }
}

TEST(UnifiedDiff, LineEndsAreKept) {
    // Each piece keeps its own ending, whether CRLF, a lone CR or LF; the final "d" has none.
    EXPECT_EQ(split_lines("a\r\nb\rc\nd"), (std::vector<std::string_view>{"a\r\n", "b\r", "c\n", "d"}));
    EXPECT_EQ(unified_diff("a\r\nb\r\n", "a\r\nb\r\nc\n", "p"),
              "--- p\n+++ p\n@@ -1,2 +1,3 @@\n a\r\n b\r\n+c\n");
    // A lone CR ends a line; no marker is needed after it.
    EXPECT_EQ(unified_diff("x\r", "y\r", "p"), "--- p\n+++ p\n@@ -1 +1 @@\n-x\r+y\r");
    // The old line lacks a newline, so it is removed with the no-newline marker and added back
    // with LF.
    EXPECT_EQ(unified_diff("x", "x\n", "p"),
              "--- p\n+++ p\n@@ -1 +1 @@\n-x\n\\ No newline at end of file\n+x\n");
    // An empty old side is written as the range 0,0.
    EXPECT_EQ(unified_diff("", "x", "p"), "--- p\n+++ p\n@@ -0,0 +1 @@\n+x\n\\ No newline at end of file\n");
    // A count of 1 is written without ",1", as in +1.
    EXPECT_EQ(unified_diff("a\nb\n", "b\n", "p"), "--- p\n+++ p\n@@ -1,2 +1 @@\n-a\n b\n");
}

TEST(UnifiedDiff, RewrittenFileStaysCorrect) {
    // Every line differs: past the cost limit the changed part is shown removed and added whole.
    std::string a, b;
    // Lines differ only in CRLF versus LF, so every one of the 20000 lines changes.
    for (int i = 0; i < 20000; ++i) {
        a += "k" + std::to_string(i) + "\r\n";
        b += "k" + std::to_string(i) + "\n";
    }
    std::string d = unified_diff(a, b, "p");
    EXPECT_TRUE(d.starts_with("--- p\n+++ p\n@@ -1,20000 +1,20000 @@\n-k0\r\n")) << d.substr(0, 80);
    // Three header lines plus 20000 removals and 20000 additions, with no context lines.
    EXPECT_EQ(split_lines(d).size(), 3u + 40000u);
}

}  // namespace
}  // namespace vistrel::aitools
