// The desktop side of the local connector: opening it at start and accepting connections.
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "common/text.hpp"
#include "framework/core/app_handle.hpp"
#include "mcp/host.hpp"
#include "mcp/ipc.hpp"
#include "mcp/replies.hpp"

namespace vistrel::mcp {

void ConnectionSlots::acquire() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_in_use < m_max; });
    ++m_in_use;
}

void ConnectionSlots::release() {
    {
        std::lock_guard lock(m_mutex);
        --m_in_use;
    }
    m_changed.notify_all();
}

void ConnectionSlots::wait_for_release(std::chrono::milliseconds at_most) {
    std::unique_lock lock(m_mutex);
    const std::size_t before = m_in_use;
    m_changed.wait_for(lock, at_most, [&] { return m_in_use < before; });
}

std::size_t ConnectionSlots::in_use() const {
    std::lock_guard lock(m_mutex);
    return m_in_use;
}

AcceptOutcome accept_mcp_connection(fw::AppHandle& app, int listener, CallHost& host,
                                    const std::shared_ptr<ConnectionSlots>& slots) {
    auto accepted = os::accept(listener, SOCK_CLOEXEC);
    if (!accepted) {
        const os::Error err = accepted.error();
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
            return AcceptOutcome::OutOfDescriptors;
        return AcceptOutcome::Failed;
    }
    os::Fd connection = std::move(*accepted);

    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return AcceptOutcome::Refused;
    // The socket's folder is private already; this also keeps out a peer that got hold of a
    // descriptor some other way.
    if (peer.uid != ::geteuid()) {
        log_warn(kUnixLogTarget, "mcp: refused a connection from uid " + std::to_string(peer.uid));
        return AcceptOutcome::Refused;
    }
    std::optional<pid_t> pid;
    if (peer.pid > 0) pid = peer.pid;
    std::optional<std::string> program = pid ? peer_program(*pid) : std::nullopt;

    auto owned = std::make_shared<os::Fd>(std::move(connection));
    if (slots) slots->acquire();
    try {
        std::thread([&app, &host, program = std::move(program), pid, owned, slots]() mutable {
            try {
                host.serve(app, program, pid, std::move(*owned));
            } catch (...) {
                // One call's failure must not end the program; its connection closes unanswered.
            }
            owned.reset();
            if (slots) slots->release();
        }).detach();
    } catch (const std::system_error&) {
        // No thread for this call: the relay still gets an answer and the listener goes on.
        (void)write_json_line(owned->get(), error_reply_json(kCouldNotTakeText));
        if (slots) slots->release();
    }
    return AcceptOutcome::Served;
}

void serve_mcp_listener(fw::AppHandle& app, int listener, CallHost& host, ListenerLimits limits,
                        const std::stop_token& stop) {
    // Shutting the socket down wakes a blocked accept.
    std::stop_callback wake(stop, [listener] { ::shutdown(listener, SHUT_RDWR); });
    // Shared with the connection threads, which may outlive this loop.
    const auto slots = std::make_shared<ConnectionSlots>(limits.max_connections);
    while (!stop.stop_requested()) {
        // A slot is free before we accept, so the connections waiting beyond the bound stay in
        // the backlog instead of holding descriptors here.
        slots->acquire();
        slots->release();
        switch (accept_mcp_connection(app, listener, host, slots)) {
            case AcceptOutcome::OutOfDescriptors:
                // Accepting again at once would fail again at once: wait for a connection to end.
                slots->wait_for_release(limits.out_of_descriptors_pause);
                break;
            default:
                break;
        }
    }
}

void accept_mcp_connections(fw::AppHandle& app, os::Fd listener) {
    std::stop_source never;
    serve_mcp_listener(app, listener.get(), call_host(), ListenerLimits{}, never.get_token());
    std::abort();  // unreachable: nothing requests the stop
}

void open_mcp_socket(fw::AppHandle& app) {
    auto path = mcp_socket_path();
    if (!path) {
        log_error(kHostLogTarget, "mcp: no place for the local connector");
        return;
    }
    auto listener = bind_mcp_socket(*path);
    if (!listener) {
        log_error(kHostLogTarget, "mcp: local connector unavailable: " + listener.error());
        return;
    }
    log_info(kHostLogTarget, "mcp: local connector at " + text::utf8_lossy(*path));
    try {
        std::thread([&app, fd = std::move(*listener)]() mutable {
            accept_mcp_connections(app, std::move(fd));
        }).detach();
    } catch (const std::system_error&) {
        log_error(kHostLogTarget, "mcp: local connector unavailable: failed to spawn thread");
    }
}

}  // namespace vistrel::mcp
