#include "acp/sessions.hpp"

#include <signal.h>
#include <unistd.h>

#include "common/os.hpp"
#include "common/try.hpp"

namespace vistrel::acp {

namespace {

struct Table {
    std::mutex mutex;
    SessionTable sessions;
};

Table& table() {
    static Table* t = new Table();  // lives to the very end: reader threads may outlast main()
    return *t;
}

}  // namespace

LockedSessions lock_agent_sessions() {
    auto& t = table();
    return {std::unique_lock(t.mutex), t.sessions};
}

std::optional<AgentSession> insert_agent_session(const std::string& handle, AgentSession session) {
    auto locked = lock_agent_sessions();
    std::optional<AgentSession> replaced;
    auto [it, inserted] = locked.sessions.try_emplace(handle, session);
    if (!inserted) {
        replaced = std::move(it->second);
        it->second = std::move(session);
    }
    return replaced;
}

std::optional<AgentSession> remove_agent_session(const std::string& handle) {
    auto locked = lock_agent_sessions();
    auto it = locked.sessions.find(handle);
    if (it == locked.sessions.end()) return std::nullopt;
    AgentSession s = std::move(it->second);
    locked.sessions.erase(it);
    return s;
}

std::expected<void, std::string> write_agent_message(StdinCell& cell, const Json& message) {
    std::string line = to_json(message);
    line += '\n';
    std::lock_guard lock(cell.mutex);
    TRY(os::write_all(cell.fd.get(), line));
    return {};
}

void terminate_agent_child(process::Child& child) {
    if (child.reaped()) return;
    child.kill_group(SIGTERM);
    child.kill_group(SIGKILL);
    child.kill(SIGKILL);  // in case it left its group
    child.wait();
}

void stop_all_agents() {
    auto locked = lock_agent_sessions();
    SessionTable taken = std::move(locked.sessions);
    locked.sessions.clear();
    for (auto& [handle, session] : taken) {
        std::lock_guard child_lock(session.child_cell->mutex);
        terminate_agent_child(session.child_cell->child);
    }
}

}  // namespace vistrel::acp
