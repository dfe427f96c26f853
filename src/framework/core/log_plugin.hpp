#pragma once
// The logging plugin ("log"): every log record of the program, and the page's own records
// ("plugin:log|log"), written to standard output and to a size-limited file.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/log.hpp"
#include "framework/core/plugin.hpp"

namespace vistrel::fw {

// "[2026-12-14][07:37:07][merovant_vistrel_lib::deeplink][INFO] message", UTC, no newline.
std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view target,
                            LogLevel level, std::string_view message);

// A log file that is moved aside to "<name>.1" (replacing an older one) before a line would
// make it larger than `max_bytes`, so at most one old file is kept.
class RotatingLogFile {
  public:
    RotatingLogFile(std::filesystem::path folder, const std::string& file_name, std::uintmax_t max_bytes);
    ~RotatingLogFile();
    RotatingLogFile(const RotatingLogFile&) = delete;
    RotatingLogFile& operator=(const RotatingLogFile&) = delete;

    // Writes one line (a newline is added). Failures are dropped: logging must never fail the
    // program.
    void write_line(std::string_view line);
    const std::filesystem::path& path() const { return m_path; }

  private:
    bool open();
    std::filesystem::path m_folder;
    std::filesystem::path m_path;
    std::uintmax_t m_max_bytes;
    std::FILE* m_file = nullptr;
    std::uintmax_t m_size = 0;  // mutate: skip (open() sets it before any write reads it)
};

inline constexpr std::uintmax_t log_file_max_bytes = 40'000;

// Installs the program's log sink: Info and above to standard output and to
// "<log_folder>/<product name>.log" (no file when `log_folder` is nullopt).
void install_log_sinks(std::optional<std::filesystem::path> log_folder, std::string_view product_name);

// "log": the page's records, {level (1 trace .. 5 error), message, location?}.
class LogPlugin : public Plugin {
  public:
    std::string_view name() const override { return "log"; }
    bool handle(std::string_view command, Invocation& inv, const Scopes& scopes) override;
    std::span<const std::string_view> operations() const override;
};

}  // namespace vistrel::fw
