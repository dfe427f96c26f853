/*
 * Keeps one process-wide log sink and maximum level, and passes records to the sink. set_log_sink
 * replaces both under a mutex. log checks the level with a lock-free read, then calls the sink
 * under the same mutex, so sink calls never overlap and never reach a sink that is being replaced.
 */
#include "common/log.hpp"

#include <atomic>
#include <mutex>

namespace vistrel {
namespace {
std::mutex g_sink_mutex;
LogSink g_sink;
// Zero is below every level, so it drops all records; it is set whenever the sink is empty.
std::atomic<int> g_max_level{0};
}  // namespace

void set_log_sink(LogSink sink, LogLevel max_level) {
    std::lock_guard lock(g_sink_mutex);
    g_sink = std::move(sink);
    g_max_level = g_sink ? static_cast<int>(max_level) : 0;
}

bool log_enabled(LogLevel level) {
    return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed);
}

void log(LogLevel level, std::string_view target, std::string_view message) {
    if (!log_enabled(level)) return;
    std::lock_guard lock(g_sink_mutex);
    // The sink is checked again under the lock, since it may have been cleared after the level
    // check.
    if (g_sink) g_sink(LogRecord{level, target, message});
}

std::string_view log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Warn:
            return "WARN";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Trace:
            return "TRACE";
    }
    return "INFO";
}

}  // namespace vistrel
