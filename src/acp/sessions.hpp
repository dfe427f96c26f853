#pragma once
// The running local coding agents: the process-wide session table, the line writer every
// message to an agent goes through, and how an agent is ended.
//
// Locks: the table, then (only in stop_all_agents) one session's child cell. A session's stdin
// cell, child cell and stderr tail are never held together, and nothing takes the table while
// holding one of them.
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

// The write end of an agent's standard input; closed when the last holder lets go.
struct StdinCell {
    std::mutex mutex;
    os::Fd fd;
    explicit StdinCell(os::Fd f) : fd(std::move(f)) {}
};

// The agent's process and, once collected, its exit status (inside `child`).
struct ChildCell {
    std::mutex mutex;
    process::Child child;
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

// The entry replaced under the same handle, if any.
std::optional<AgentSession> insert_agent_session(const std::string& handle, AgentSession session);
std::optional<AgentSession> remove_agent_session(const std::string& handle);

// One message as one compact JSON line; the whole line is written under the cell's lock so
// lines from the page and from the output reader never interleave. Error: the OS error text.
std::expected<void, std::string> write_agent_message(StdinCell& cell, const Json& message);

// Ends an agent whose exit has not been collected: a terminate signal and then a kill, both to
// the agent's whole process group (an agent started through a package runner is a grandchild),
// then waits for it. The caller holds the child cell's lock. Does nothing for a collected child,
// whose process id may belong to someone else by now.
void terminate_agent_child(process::Child& child);

// For the application's exit: takes every session out of the table and ends its agent.
void stop_all_agents();

}  // namespace vistrel::acp
