#pragma once
// The desktop side of a forwarded tool call: read the relay's request, wait until the page is
// ready, hand the call to the page as "mcp://call", wait for the page's `mcp_result`, and write
// that answer back as one line. Every way a call can fail becomes a reply the AI tool can show.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/json.hpp"
#include "mcp/ipc.hpp"

namespace vistrel::fw {
class AppHandle;
}

namespace vistrel::mcp {

inline constexpr std::string_view kCallEvent = "mcp://call";

struct HostTimings {
    std::chrono::milliseconds ready_limit{30'000};
    std::chrono::milliseconds ready_step{100};
    std::chrono::milliseconds answer_limit{300'000};
};

class CallHost {
  public:
    explicit CallHost(HostTimings timings = {}) : m_timings(timings) {}

    // `mcp_ready`: the page listens for calls now. Never cleared.
    void set_ready() { m_ready.exchange(true); }
    bool ready() const { return m_ready.load(); }

    // `mcp_result`: hands the page's answer to the call waiting for `id`; an id that nobody
    // waits for (never issued, answered, or given up) is ignored. Never blocks.
    void deliver_result(std::uint64_t id, std::string text, bool is_error,
                        std::optional<std::string> image_png);

    // One connection, one request, one reply; the connection is closed when this returns.
    void serve(fw::AppHandle& app, std::optional<std::string> program, std::optional<pid_t> pid,
               os::Fd socket);

    std::size_t pending_count() const;

  private:
    struct Channel;
    Json answer(fw::AppHandle& app, const Request& request, std::optional<std::string> program,
                std::optional<pid_t> pid);
    bool wait_ready() const;
    void forget(std::uint64_t id);

    HostTimings m_timings;
    std::atomic<bool> m_ready{false};
    std::atomic<std::uint64_t> m_next_call_id{1};
    mutable std::mutex m_pending_mutex;  // held for one insertion or removal, never while waiting
    std::unordered_map<std::uint64_t, std::shared_ptr<Channel>> m_pending;
};

// The host of this process, which the commands and the local connector share.
CallHost& call_host();

// The "mcp://call" payload: id, client {name, version}, program, tool, arguments.
Json mcp_call_payload(std::uint64_t id, const Request& request, const std::optional<std::string>& program);

void serve_mcp_connection(fw::AppHandle& app, std::optional<std::string> program, std::optional<pid_t> pid,
                          os::Fd socket);

// Accepts and vets one connection (same user only) and serves it on a thread of its own.
void accept_mcp_connection(fw::AppHandle& app, int listener, CallHost& host);
// The listener thread's body: accepts for the life of the process.
[[noreturn]] void accept_mcp_connections(fw::AppHandle& app, os::Fd listener);

}  // namespace vistrel::mcp
