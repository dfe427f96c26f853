/*
 * Formats log records as UTC-stamped lines and writes them to standard output and to a size-capped
 * file that rotates to one backup, through the sink that install_log_sinks sets. The page's "log"
 * operation checks its level and message and passes them into the same log. RotatingLogFile opens
 * lazily on the first write and tracks its size itself, reading the real size only when it opens
 * the file.
 */
#include "framework/core/log_plugin.hpp"

#include <ctime>
#include <memory>
#include <system_error>

#include "framework/core/invocation.hpp"
#include "framework/core/operations.hpp"

namespace vistrel::fw {

std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view target,
                            LogLevel level, std::string_view message) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    // gmtime_r gives UTC, so the stamps do not depend on the local time zone.
    gmtime_r(&t, &tm);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string line = stamp;
    line += '[';
    line += target;
    line += "][";
    line += log_level_name(level);
    line += "] ";
    line += message;
    return line;
}

RotatingLogFile::RotatingLogFile(std::filesystem::path folder, const std::string& file_name,
                                 std::uintmax_t max_bytes)
    : m_folder(std::move(folder)), m_path(m_folder / file_name), m_max_bytes(max_bytes) {}

RotatingLogFile::~RotatingLogFile() {
    if (m_file) std::fclose(m_file);
}

bool RotatingLogFile::open() {
    if (m_file) return true;
    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    // Append mode; the "e" flag asks glibc for close-on-exec, so child processes do not inherit
    // the descriptor.
    m_file = std::fopen(m_path.c_str(), "ae");
    if (!m_file) return false;
    auto size = std::filesystem::file_size(m_path, ec);
    // An existing file's size counts toward the limit; if that size cannot be read, counting
    // starts at zero.
    m_size = ec ? 0 : size;
    return true;
}

void RotatingLogFile::write_line(std::string_view line) {
    if (!open()) return;
    std::uintmax_t needed = line.size() + 1;
    // With the 40'000 limit, a file at 39'990 bytes and a 10-character line needs 11 more bytes,
    // giving 40'001, so the file is moved aside first. The m_size > 0 test lets a line longer than
    // the limit still go into an empty file instead of rotating on every write.
    if (m_size > 0 && m_size + needed > m_max_bytes) {
        std::fclose(m_file);
        m_file = nullptr;
        std::error_code ec;
        std::filesystem::path old = m_path;
        old += ".1";
        std::filesystem::rename(m_path, old, ec);
        // If the move fails, the file is deleted, so the reopened file still starts empty.
        if (ec) std::filesystem::remove(m_path, ec);
        if (!open()) return;
    }
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fputc('\n', m_file);
    std::fflush(m_file);
    // Counts the added newline too; write results are not checked, so this is the size that was
    // attempted.
    m_size += needed;
}

void install_log_sinks(std::optional<std::filesystem::path> log_folder, std::string_view product_name) {
    std::shared_ptr<RotatingLogFile> file;
    // Without a folder, the sink writes only to standard output.
    if (log_folder) {
        file = std::make_shared<RotatingLogFile>(*log_folder, std::string(product_name) + ".log",
                                                 log_file_max_bytes);
    }
    // The sink runs under the log module's lock, so the file needs none of its own.
    set_log_sink(
        [file](const LogRecord& record) {
            std::string line = format_log_line(std::chrono::system_clock::now(), record.target, record.level,
                                               record.message);
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
            if (file) file->write_line(line);
        },
        LogLevel::Info);
}

namespace {

struct Log {
    static constexpr std::string_view name = "log";
    std::optional<std::uint64_t> level;  // 1 trace .. 5 error
    std::optional<std::string> message, location;
    static constexpr auto args() {
        return std::tuple{op_arg("level", &Log::level), op_arg("message", &Log::message),
                          op_arg("location", &Log::location)};
    }
};

using LogOperations = Operations<Log>;

const LogOperations& log_operations() {
    // Built once, on the first call, by the language's thread-safe static initialisation; the
    // bodies are bound before the table becomes const.
    static const LogOperations ops = [] {
        LogOperations o;
        o.bind<Log>([](Invocation& inv, const Log& a) {
            // Level is checked before message, so a call missing both is rejected for its level.
            if (!a.level || *a.level < 1 || *a.level > 5)
                return inv.responder->reject(
                    "invalid args `level` for command `log`: expected a level from 1 to 5");
            if (!a.message) return inv.responder->reject("command log missing required key message");
            static constexpr LogLevel by_number[] = {LogLevel::Trace, LogLevel::Debug, LogLevel::Info,
                                                     LogLevel::Warn, LogLevel::Error};
            // A location gives a target such as "webview:<location>"; without one the target is
            // just "webview".
            std::string target = "webview";
            if (a.location) {
                target += ':';
                target += *a.location;
            }
            // Levels 1..5 index by_number from zero: level 3 reads by_number[2], which is Info.
            log(by_number[*a.level - 1], target, *a.message);
            inv.responder->resolve_null();
        });
        return o;
    }();
    return ops;
}

}  // namespace

bool LogPlugin::handle(std::string_view command, Invocation& inv, const Scopes& scopes) {
    return log_operations().handle(command, inv, scopes);
}

std::span<const std::string_view> LogPlugin::operations() const { return LogOperations::names; }

}  // namespace vistrel::fw
