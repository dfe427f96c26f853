#pragma once
// The desktop side of a forwarded tool call: read the relay's request, wait until the page is
// ready, hand the call to the page as "mcp://call", wait for the page's `mcp_result`, and write
// that answer back as one line. Every way a call can fail becomes a reply the AI tool can show.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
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

inline constexpr std::string_view call_event = "mcp://call";

struct HostTimings {
    // A relay sends its request line as soon as it connects; a peer that sends nothing within
    // this time gets its connection closed, so it cannot hold a descriptor for long.
    std::chrono::milliseconds request_limit{10'000};
    std::chrono::milliseconds ready_limit{30'000};
    // How often a waiting call looks again whether a page listens, or whether the page that had
    // the call went away.
    std::chrono::milliseconds ready_step{100};
    std::chrono::milliseconds answer_limit{300'000};
    // A relay reads its answer at once; a peer that has not taken the whole answer within this
    // time gets its connection closed, so it cannot hold the answer's memory or a thread.
    std::chrono::milliseconds write_limit{10'000};
};

class CallHost {
  public:
    explicit CallHost(HostTimings timings = {}) : m_timings(timings) {}

    // `mcp_ready`: the page listens for calls now. Never cleared: a call also waits until a page
    // listens to "mcp://call" (AppHandle::listened), so a call made while the page reloads, or
    // before the page's AI tools have started, waits for them instead of reaching nobody.
    void set_ready() { m_ready.exchange(true); }
    bool ready() const { return m_ready.load(); }

    // `mcp_result`: hands the page's answer to the call waiting for `id`; an id that nobody
    // waits for (never issued, answered, or given up) is ignored. Never blocks.
    void deliver_result(std::uint64_t id, std::string text, bool is_error,
                        std::optional<std::string> image_png);

    // One connection, one request, one reply (written within the write limit); the connection is
    // closed when this returns.
    void serve(fw::AppHandle& app, const std::optional<std::string>& program, std::optional<pid_t> pid,
               os::Fd socket);
    // The same for a request line that was already read from `socket` at `received`. The time
    // it waited since for a thread counts against the wait for the page's answer (the relay
    // counts from when it sent the line), and a call whose relay has gone meanwhile is dropped
    // unanswered: the AI tool was told it failed, so the page must not run it now.
    void serve_line(fw::AppHandle& app, const std::optional<std::string>& program, std::optional<pid_t> pid,
                    const os::Fd& socket, std::string line, std::chrono::steady_clock::time_point received);
    // serve_line's reply, for the caller to write; nothing when the call is dropped unanswered.
    // The line is read once and freed then; what is read from it is taken over, never copied,
    // on its way to the page.
    std::optional<Json> reply_to(fw::AppHandle& app, const std::optional<std::string>& program,
                                 std::optional<pid_t> pid, const os::Fd& socket, std::string line,
                                 std::chrono::steady_clock::time_point received);

    std::chrono::milliseconds request_limit() const { return m_timings.request_limit; }
    std::chrono::milliseconds write_limit() const { return m_timings.write_limit; }
    std::size_t pending_count() const;

  private:
    struct Channel;
    // Nothing when the relay has gone before the call reached the page.
    std::optional<Json> answer(fw::AppHandle& app, Request request, const std::optional<std::string>& program,
                               std::optional<pid_t> pid, const os::Fd& socket,
                               std::chrono::steady_clock::duration waited);
    bool wait_ready(const fw::AppHandle& app) const;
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
// The same, taking the request's arguments instead of copying them.
Json mcp_call_payload(std::uint64_t id, Request&& request, const std::optional<std::string>& program);

// Runs the calls whose request has come in, each on a thread of its own and at most `max` at
// once (a call may wait minutes for the page); the others wait in arrival order for a running
// call to end. A thread whose call ended waits `keep_alive` for the next one before it ends.
// The threads may outlive the runner.
class CallRunner {
  public:
    explicit CallRunner(std::size_t max, std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
    // False when no thread could be started for the call; it was dropped.
    bool run(std::function<void()> call);
    // Threads waiting for a call, for tests to watch.
    std::size_t idle_threads() const;

  private:
    struct State;
    std::shared_ptr<State> m_state;
};

struct ListenerLimits {
    // Calls served at once.
    std::size_t max_calls = 64;
    // Connections whose request line has not come in full. They cost a descriptor each and no
    // thread; past this bound, and when descriptors run out, the oldest of them is closed, so
    // idle peers cannot keep a relay that sends its request from being served.
    std::size_t max_waiting = 1024;
    // What all connections may make us hold together: unfinished request lines, whole lines
    // whose call waits for a thread, what running calls hold until they are over (the line,
    // what is read from it and what goes to the page), and answers their peers have not read yet.
    // Past it the connection holding the most of what can be let go is closed (a new line that
    // is the most is refused), so peers cannot take the process's memory however they send or
    // read (each line alone may reach 4 MiB).
    std::size_t max_held_bytes = 32 * 1024 * 1024;
    // When the process is out of descriptors (or memory for a socket) and no waiting connection
    // can give way, the pause before the next accept.
    std::chrono::milliseconds out_of_descriptors_pause{250};
};

// What the listener's connections hold (max_held_bytes), for tests to watch from another thread.
struct ListenerStats {
    std::atomic<std::size_t> bytes_held{0};
    std::atomic<std::size_t> most_bytes_held{0};
    // Calls on a thread of their own, from taking their request to handing over their answer.
    std::atomic<std::size_t> calls_running{0};
};

// A connection from this user, vetted, whose request has not been read yet.
struct Peer {
    os::Fd socket;
    std::optional<std::string> program;
    std::optional<pid_t> pid;
};
enum class AcceptFailure { Refused, OutOfDescriptors, NoneWaiting, Failed };
// Accepts one connection and vets its peer (same user only).
std::expected<Peer, AcceptFailure> accept_mcp_peer(int listener);

// Accepts until `stop` is requested. One thread waits for the request lines of all connections
// (each within the host's request limit); a call takes a thread once its line is in, and gives
// it back as soon as its answer is handed to the socket: what the socket does not take at once
// the same thread that reads requests writes as the peer reads (within the host's write limit).
void serve_mcp_listener(fw::AppHandle& app, int listener, CallHost& host, ListenerLimits limits,
                        const std::stop_token& stop, ListenerStats* stats = nullptr);
// The listener thread's body: accepts for the life of the process.
[[noreturn]] void accept_mcp_connections(fw::AppHandle& app, os::Fd listener);

}  // namespace vistrel::mcp
