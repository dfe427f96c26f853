#pragma once
// The running local coding agents: the process-wide session table, the line writer every
// message to an agent goes through, and how an agent is ended.
//
// Locks: the table, then (only in stop_all_agents) one session's child cell. A session's stdin
// cell, child cell and stderr tail are never held together, and nothing takes the table while
// holding one of them. The stdin cell's lock is held only for non-blocking writes.
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/json.hpp"
#include "common/os.hpp"
#include "common/process.hpp"

namespace vistrel::acp {

// What a line to an agent does when the agent is not reading and its queue is full: the page's
// sends fail at once (the main thread never waits on an agent); the output reader's replies wait
// for room, holding back only that reader.
enum class WhenFull { Fail, Wait };

// The write end of an agent's standard input. A line goes straight into the pipe as far as the
// pipe takes it; the rest waits in a bounded queue that a writer thread feeds to the agent as it
// reads, so no caller blocks on an agent that stopped reading. Lines never interleave. Closing
// (explicitly, or when the last holder lets go) drops what still waits and closes the pipe, at
// once or, while the writer runs, as soon as the writer sees the close.
class StdinCell {
  public:
    // Bytes that may wait for an agent beyond what its pipe holds.
    static constexpr std::size_t max_queued_bytes = 16u << 20;

    explicit StdinCell(os::Fd fd);
    ~StdinCell();
    StdinCell(const StdinCell&) = delete;
    StdinCell& operator=(const StdinCell&) = delete;

    // One whole line (with its "\n"). Error: the OS error text of a failed write (this and every
    // later line), or errors::input_full.
    std::expected<void, std::string> write_line(std::string line, WhenFull when_full);
    void close();

  private:
    struct State;
    std::shared_ptr<State> m_state;
};

namespace errors {
inline constexpr std::string_view input_full =
    "The agent isn't taking messages right now. Wait a moment and send again, or stop the session.";
}

// The agent's process and, once collected, its exit status (inside `child`).
struct ChildCell {
    std::mutex mutex;
    process::Child child;
    // Set by a stop before it lets go of the agent's input: a stopped session's exit reports no
    // code, whether the agent then ended on its closed input, on the signal, or had just ended.
    bool stopped = false;
    explicit ChildCell(process::Child c) : child(std::move(c)) {}
};

struct AgentSession {
    std::shared_ptr<StdinCell> stdin_cell;
    std::shared_ptr<ChildCell> child_cell;
};

using SessionTable = std::unordered_map<std::string, AgentSession>;

// The table behind its mutex, created on first use.
struct LockedSessions {
    std::unique_lock<std::mutex> lock;
    SessionTable& sessions;
};
LockedSessions lock_agent_sessions();

std::optional<AgentSession> remove_agent_session(const std::string& handle);

// One message as one compact JSON line through the cell (see StdinCell::write_line).
std::expected<void, std::string> write_agent_message(StdinCell& cell, const Json& message,
                                                     WhenFull when_full = WhenFull::Fail);
// That line: the message as compact JSON and "\n".
std::string agent_message_line(const Json& message);

// Marks the session's agent as stopped, before its input is closed and it is ended: its exit
// event then says code null however the agent went.
void mark_stopped(ChildCell& cell);

// Ends an agent whose exit has not been collected: a terminate signal and then a kill, both to
// the agent's whole process group (an agent started through a package runner is a grandchild),
// then waits for it. The caller holds the child cell's lock. Does nothing for a collected child,
// whose process id may belong to someone else by now.
void terminate_agent_child(process::Child& child);

// For the application's exit: takes every session out of the table and ends its agent.
void stop_all_agents();

}  // namespace vistrel::acp
