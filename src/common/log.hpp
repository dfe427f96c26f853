#pragma once
// Log records: a level, a target (the module path of the code that logs, such as
// "merovant_vistrel_lib::mcp::host") and a message. Records go to the sinks that the
// desktop application installs at start; with no sink (the "mcp" mode) they are dropped.
#include <functional>
#include <string>
#include <string_view>

namespace vistrel {

enum class LogLevel { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct LogRecord {
    LogLevel level;
    std::string_view target;
    std::string_view message;
};

using LogSink = std::function<void(const LogRecord&)>;

// Records above `max_level` are not produced. Thread-safe.
void set_log_sink(LogSink sink, LogLevel max_level);
void log(LogLevel level, std::string_view target, std::string_view message);
bool log_enabled(LogLevel level);

inline void log_error(std::string_view target, std::string_view message) {
    log(LogLevel::Error, target, message);
}
inline void log_warn(std::string_view target, std::string_view message) {
    log(LogLevel::Warn, target, message);
}
inline void log_info(std::string_view target, std::string_view message) {
    log(LogLevel::Info, target, message);
}
inline void log_debug(std::string_view target, std::string_view message) {
    log(LogLevel::Debug, target, message);
}

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE"
std::string_view log_level_name(LogLevel level);

}  // namespace vistrel
