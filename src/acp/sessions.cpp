#include "acp/sessions.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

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

std::optional<AgentSession> remove_agent_session(const std::string& handle) {
    auto locked = lock_agent_sessions();
    auto it = locked.sessions.find(handle);
    if (it == locked.sessions.end()) return std::nullopt;
    AgentSession s = std::move(it->second);
    locked.sessions.erase(it);
    return s;
}

struct StdinCell::State {
    std::mutex mutex;
    std::condition_variable room;  // the queue shrank, or the cell failed or closed
    os::Fd fd;                     // non-blocking
    std::deque<std::string> queue;
    std::size_t front_written = 0;  // of queue.front()
    std::size_t queued_bytes = 0;   // not yet written
    std::optional<std::string> error;
    bool closed = false;
    bool writer_running = false;

    // Writes what the pipe takes now, front first; false when it is full. The caller holds the
    // lock; the fd does not block, so this is short.
    bool write_ready(std::unique_lock<std::mutex>&) {
        while (!queue.empty() && !error) {
            std::string_view rest = std::string_view(queue.front()).substr(front_written);
            auto n = os::write(fd.get(), rest);
            if (!n && (n.error() == EAGAIN || n.error() == EWOULDBLOCK)) return false;
            if (!n || *n == 0) {
                fail(n ? os::Error{EIO} : n.error());
                break;
            }
            front_written += *n;
            queued_bytes -= *n;
            if (front_written == queue.front().size()) {
                queue.pop_front();
                front_written = 0;
            }
            room.notify_all();
        }
        return true;
    }

    void fail(os::Error e) {
        error = e.text();
        drop_queue();
    }

    void drop_queue() {
        queue.clear();
        front_written = 0;
        queued_bytes = 0;   // mutate: skip (a closed or failed cell takes nothing more)
        room.notify_all();  // mutate: skip (the writer's end wakes them too, only later)
    }

    // The writer thread: feeds the queue to the agent as its pipe drains, and ends once the queue
    // is empty, the cell failed or closed. The thread's own copy of the pointer (std::thread keeps
    // its arguments) holds the state alive while it runs.
    static void run_writer(const std::shared_ptr<State>& self) {
        std::unique_lock lock(self->mutex);
        while (!self->closed && !self->error && !self->queue.empty()) {
            if (self->write_ready(lock)) continue;
            lock.unlock();
            // A close is seen at the latest after this bound; an agent that died ends the
            // wait at once (the pipe reports an error).
            pollfd p{self->fd.get(), POLLOUT, 0};
            (void)os::poll(std::span(&p, 1), 200);
            lock.lock();
        }
        // The pipe is this thread's while it runs: a close leaves it to be closed here.
        if (self->closed) self->fd.reset();
        self->writer_running = false;
        self->room.notify_all();
    }
};

StdinCell::StdinCell(os::Fd fd) : m_state(std::make_shared<State>()) {
    (void)os::set_nonblocking(fd.get(), true);
    m_state->fd = std::move(fd);
}

StdinCell::~StdinCell() { close(); }

void StdinCell::close() {
    std::lock_guard lock(m_state->mutex);
    m_state->closed = true;
    m_state->drop_queue();
    // The agent's input ends now, not when the last holder lets go: the output reader holds the
    // cell until the agent's output ends, and a process the agent left behind may hold both.
    if (!m_state->writer_running) m_state->fd.reset();
}

std::expected<void, std::string> StdinCell::write_line(std::string line, WhenFull when_full) {
    auto& st = *m_state;
    std::unique_lock lock(st.mutex);
    auto over = [&] { return !st.queue.empty() && st.queued_bytes + line.size() > max_queued_bytes; };
    if (when_full == WhenFull::Wait) st.room.wait(lock, [&] { return st.closed || st.error || !over(); });
    if (st.error) return std::unexpected(*st.error);
    if (st.closed) return std::unexpected(os::Error{EPIPE}.text());
    // A line larger than the whole queue is still taken when nothing else waits, or a reply
    // could never be sent; the page's sends stay within the bound.
    if (over() || (when_full == WhenFull::Fail && line.size() > max_queued_bytes))
        return std::unexpected(std::string(errors::input_full));
    st.queued_bytes += line.size();
    st.queue.push_back(std::move(line));
    if (st.writer_running) return {};
    st.write_ready(lock);
    if (st.error) return std::unexpected(*st.error);
    if (st.queue.empty()) return {};
    try {
        std::thread(State::run_writer, m_state).detach();
        st.writer_running = true;
    } catch (const std::system_error& e) {
        // Part of the line may be in the pipe already: nothing sent after it could be read right.
        st.fail(os::Error{e.code().value()});
        return std::unexpected(*st.error);
    }
    return {};
}

std::string agent_message_line(const Json& message) {
    std::string line = to_json(message);
    line += '\n';
    return line;
}

std::expected<void, std::string> write_agent_message(StdinCell& cell, const Json& message,
                                                     WhenFull when_full) {
    return cell.write_line(agent_message_line(message), when_full);
}

void mark_stopped(ChildCell& cell) {
    std::lock_guard lock(cell.mutex);
    cell.stopped = true;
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
        mark_stopped(*session.child_cell);
        session.stdin_cell->close();
        std::lock_guard child_lock(session.child_cell->mutex);
        terminate_agent_child(session.child_cell->child);
    }
}

}  // namespace vistrel::acp
