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
#include <stop_token>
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
    // A relay sends its request line as soon as it connects; a peer that sends nothing within
    // this time gets its connection closed, so it cannot hold a descriptor and a thread.
    std::chrono::milliseconds request_limit{10'000};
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
    void serve(fw::AppHandle& app, const std::optional<std::string>& program, std::optional<pid_t> pid,
               os::Fd socket);

    std::size_t pending_count() const;

  private:
    struct Channel;
    Json answer(fw::AppHandle& app, const Request& request, const std::optional<std::string>& program,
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

void serve_mcp_connection(fw::AppHandle& app, const std::optional<std::string>& program,
                          std::optional<pid_t> pid, os::Fd socket);

// How many connections are served at once; the listener waits for a free one before it
// accepts the next (the rest wait in the socket's backlog).
class ConnectionSlots {
  public:
    explicit ConnectionSlots(std::size_t max) : m_max(max) {}
    void acquire();
    void release();
    // Waits until a connection ends or the time passes.
    void wait_for_release(std::chrono::milliseconds at_most);
    std::size_t in_use() const;

  private:
    const std::size_t m_max;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_in_use = 0;
};

struct ListenerLimits {
    std::size_t max_connections = 64;
    // After the process ran out of descriptors (or memory for a socket), the pause before the
    // next accept, unless a connection ends first and frees one.
    std::chrono::milliseconds out_of_descriptors_pause{250};
};

enum class AcceptOutcome { Served, Refused, OutOfDescriptors, Failed };

// Accepts and vets one connection (same user only) and serves it on a thread of its own, which
// holds one of `slots` (when given) until the connection ends.
AcceptOutcome accept_mcp_connection(fw::AppHandle& app, int listener, CallHost& host,
                                    const std::shared_ptr<ConnectionSlots>& slots = nullptr);
// Accepts until `stop` is requested.
void serve_mcp_listener(fw::AppHandle& app, int listener, CallHost& host, ListenerLimits limits,
                        const std::stop_token& stop);
// The listener thread's body: accepts for the life of the process.
[[noreturn]] void accept_mcp_connections(fw::AppHandle& app, os::Fd listener);

}  // namespace vistrel::mcp
