/*
 * Gives each test a fresh temporary root whose bin folder holds copies of the fake tools and their
 * recording script, and points HOME, XDG_DATA_HOME, FAKE_DIR and PATH into that root before any
 * code under test runs. A test steers a fake by writing a scenario file named by a key and a
 * suffix under fake/scenario. It then reads what each fake was called with from the per-call
 * folders under fake/calls, rebuilt in sorted folder-name order. TearDown deletes the whole root,
 * so nothing leaks into the next test.
 */
#pragma once
// A test folder with the fake VM tool, container tool, Azure CLI and du on PATH, a private HOME
// and data folder, and helpers to write scenario files and read the recorded calls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/search_path.hpp"
#include "support/temp_dir.hpp"
#include "support/test_hooks.hpp"

namespace vistrel::testing {

namespace fs = std::filesystem;

// One invocation as calls() rebuilds it from the files of a single call folder; stdin_data stays
// empty when that folder has no stdin file.
struct RecordedCall {
    std::string tool;
    std::vector<std::string> args;
    std::string lima_home;
    std::string path;
    std::string stdin_data;
};

// A file that cannot be opened yields an empty string rather than an error, so a caller can poll
// for a file the fakes have not written yet.
inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Written beside and renamed into place: a stand-in reading its answer as the test changes it
// sees the old answer or the new one, never a half-written one.
inline void write_file(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    // The temporary name sits in the same folder as the target, so the rename below replaces the
    // target in one step.
    const fs::path next = p.string() + ".next";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it
    // before the rename.
    std::ofstream(next, std::ios::binary | std::ios::trunc) << content;
    fs::rename(next, p);
}

class FakeToolsTest : public ::testing::Test {
  protected:
    fs::path root, home, data, fake_dir, bin;
    vistrel::testing::InstalledHooks hooks;

    void SetUp() override {
        root = make_temp_dir("vistrel-lima");
        home = root / "home";
        data = root / "data";
        fake_dir = root / "fake";
        bin = root / "bin";
        fs::create_directories(home);
        fs::create_directories(data);
        fs::create_directories(fake_dir / "scenario");
        fs::create_directories(bin);
        // _record.sh is copied into bin together with the tools.
        for (const char* tool : {"limactl", "nerdctl", "az", "du", "_record.sh"}) {
            fs::copy_file(fs::path(VISTREL_FAKES_DIR) / tool, bin / tool);
        }
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("FAKE_DIR", fake_dir.c_str(), 1);
        ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
        // Leaves the hook's tool_folders as an empty list rather than unset.
        hooks->tool_folders = std::vector<std::string>{};
    }

    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Takes the fake out of bin, the first folder on the PATH set in SetUp.
    void remove_tool(const char* tool) { fs::remove(bin / tool); }

    // scenario("list", ".out", "...")
    void scenario(const std::string& key, const std::string& suffix, std::string_view content) {
        // For example, scenario("start", ".exit", "1") writes fake/scenario/start.exit containing
        // 1.
        write_file(fake_dir / "scenario" / (key + suffix), content);
    }

    // Folders are sorted by path, so calls come back in the order of their folder names.
    std::vector<RecordedCall> calls() const {
        std::vector<RecordedCall> out;
        fs::path dir = fake_dir / "calls";
        if (!fs::exists(dir)) return out;
        std::vector<fs::path> entries;
        for (auto& e : fs::directory_iterator(dir)) entries.push_back(e.path());
        std::sort(entries.begin(), entries.end());
        for (auto& e : entries) {
            if (!fs::exists(e / "tool")) continue;  // a call still being recorded
            RecordedCall c;
            c.tool = read_file(e / "tool");
            std::string args = read_file(e / "args");
            std::size_t start = 0;
            // Each argument ends with a NUL byte: "list\0--json\0" gives {"list", "--json"}, and
            // bytes after the last NUL are dropped.
            while (start < args.size()) {
                auto z = args.find('\0', start);
                if (z == std::string::npos) break;
                c.args.push_back(args.substr(start, z - start));
                start = z + 1;
            }
            c.lima_home = read_file(e / "lima_home");
            c.path = read_file(e / "path");
            if (fs::exists(e / "stdin")) c.stdin_data = read_file(e / "stdin");
            out.push_back(std::move(c));
        }
        return out;
    }

    // Keeps the order of calls() and matches the tool name exactly.
    std::vector<RecordedCall> calls_of(const std::string& tool) const {
        std::vector<RecordedCall> out;
        for (auto& c : calls()) {
            if (c.tool == tool) out.push_back(c);
        }
        return out;
    }
};

}  // namespace vistrel::testing
