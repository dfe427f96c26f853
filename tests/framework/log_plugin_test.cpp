/*
 * Tests logging. format_log_line renders one line with the UTC date, time, target and level in
 * brackets. RotatingLogFile appends lines to a file and moves it to ".1" when a line would pass
 * the byte limit, keeping one old file. LogPlugin reads the page's log records, maps numeric
 * levels, and passes them to the sink set by set_log_sink. TempDir gives each test an empty folder
 * that is removed with its contents on destruction.
 */
#include "framework/core/log_plugin.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "support/fake_app.hpp"

namespace vistrel::fw {
namespace {
namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        // A random number in the name keeps concurrent runs from sharing a folder.
        m_path = fs::temp_directory_path() / ("vistrel-log-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_path);
    }
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

TEST(FormatLogLine, WritesUtcZeroPaddedFieldsInBrackets) {
    using namespace std::chrono;
    // 2026-01-02 03:04:05 UTC
    sys_seconds when = sys_days{year{2026} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
    // Fields are zero-padded and the level is in capitals. An empty message still leaves the space
    // after the level.
    EXPECT_EQ(format_log_line(when, "merovant_vistrel_lib::deeplink", LogLevel::Warn, "deeplink: queued"),
              "[2026-01-02][03:04:05][merovant_vistrel_lib::deeplink][WARN] deeplink: queued");
    EXPECT_EQ(format_log_line(when, "t", LogLevel::Error, ""), "[2026-01-02][03:04:05][t][ERROR] ");
}

// The sizes here rely on log_file_max_bytes being 40,000: 400 lines of 100 bytes fill it exactly.
// The thousand lines after that rotate repeatedly, yet only one old file remains.
TEST(RotatingLogFile, MovesTheFileAsideAtTheLimitAndKeepsOneOldFile) {
    TempDir dir;
    fs::path folder = dir.path() / "logs";  // created on first write
    RotatingLogFile file(folder, "Merovant Vistrel.log", log_file_max_bytes);
    const std::string line(99, 'x');  // 100 bytes with the newline
    for (int i = 0; i < 400; ++i) file.write_line(line);
    EXPECT_EQ(fs::file_size(folder / "Merovant Vistrel.log"), 40'000u)
        << "exactly at the limit: no rotation yet";
    EXPECT_FALSE(fs::exists(folder / "Merovant Vistrel.log.1"));
    for (int i = 0; i < 1000; ++i) file.write_line(line);
    EXPECT_LE(fs::file_size(folder / "Merovant Vistrel.log"), 40'000u);
    EXPECT_EQ(fs::file_size(folder / "Merovant Vistrel.log.1"), 40'000u);
    std::size_t files = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    EXPECT_EQ(files, 2u);
}

TEST(RotatingLogFile, ContinuesAnExistingFile) {
    TempDir dir;
    { std::ofstream(dir.path() / "a.log") << std::string(39'950, 'y'); }
    // Size is counted from the file already there: 39,950 + 100 passes 40,000, so the first line
    // starts a new file.
    RotatingLogFile file(dir.path(), "a.log", log_file_max_bytes);
    file.write_line(std::string(99, 'z'));
    EXPECT_EQ(fs::file_size(dir.path() / "a.log"), 100u);
    EXPECT_EQ(fs::file_size(dir.path() / "a.log.1"), 39'950u);
}

// A line's newline counts: a line that would take the file one byte past the limit goes to a new
// file, one that fills it exactly stays.
TEST(RotatingLogFile, ALineThatWouldPassTheLimitStartsANewFile) {
    struct Case {
        std::size_t existing;
        std::uintmax_t current, old;  // sizes after a line of 99 characters; old 0: none
    };
    // 39,900 + 100 is exactly 40,000 and stays; 39,901 + 100 is 40,001 and rotates.
    const Case cases[] = {{39'900, 40'000, 0}, {39'901, 100, 39'901}};
    for (const auto& c : cases) {
        TempDir dir;
        { std::ofstream(dir.path() / "a.log") << std::string(c.existing, 'y'); }
        {
            // The inner scope closes the file before its size is read.
            RotatingLogFile file(dir.path(), "a.log", log_file_max_bytes);
            file.write_line(std::string(99, 'z'));
        }
        EXPECT_EQ(fs::file_size(dir.path() / "a.log"), c.current) << c.existing;
        const fs::path old = dir.path() / "a.log.1";
        EXPECT_EQ(fs::exists(old) ? fs::file_size(old) : 0, c.old) << c.existing;
    }
}

TEST(LogPlugin, TakesThePagesRecordsAndRejectsBadLevels) {
    std::vector<std::pair<LogLevel, std::string>> seen;
    // The Trace level lets every record through to the sink.
    set_log_sink(
        [&](const LogRecord& r) {
            seen.emplace_back(r.level, std::string(r.target) + "|" + std::string(r.message));
        },
        LogLevel::Trace);
    testing::FakeApp app;
    LogPlugin plugin;
    struct Case {
        const char* args;
        bool ok;
    };
    // Levels 1 to 5 are accepted, 5 maps to Error and 3 to Info, and a missing message is refused.
    // The target is "webview", with ":" and the location appended when one is given.
    const std::vector<Case> cases = {
        {R"({"level":5,"message":"bad"})", true},
        {R"({"level":3,"message":"hi","location":"App.tsx"})", true},
        {R"({"level":0,"message":"x"})", false},
        {R"({"level":6,"message":"x"})", false},
        {R"({"level":3})", false},
    };
    for (const auto& c : cases) {
        std::vector<Answer> answers;
        Invocation inv;
        inv.payload = Json::parse(c.args);
        inv.app = &app;
        inv.responder = std::make_shared<Responder>([&](Answer a) { answers.push_back(std::move(a)); });
        ASSERT_TRUE(plugin.handle("log", inv, {}));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].kind == Answer::Kind::Value, c.ok) << c.args;
    }
    // The sink is reset before the checks, so no later log reaches a lambda holding this test's
    // vector.
    set_log_sink(nullptr, LogLevel::Info);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<LogLevel, std::string>(LogLevel::Error, "webview|bad")));
    EXPECT_EQ(seen[1], (std::pair<LogLevel, std::string>(LogLevel::Info, "webview:App.tsx|hi")));
}

}  // namespace
}  // namespace vistrel::fw
