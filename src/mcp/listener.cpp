// The desktop side of the local connector: opening it at start and accepting connections.
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.hpp"
#include "common/text.hpp"
#include "framework/core/app_handle.hpp"
#include "mcp/host.hpp"
#include "mcp/ipc.hpp"
#include "mcp/replies.hpp"

namespace vistrel::mcp {

void accept_mcp_connection(fw::AppHandle& app, int listener, CallHost& host) {
    auto accepted = os::accept(listener, SOCK_CLOEXEC);
    if (!accepted) return;
    os::Fd connection = std::move(*accepted);

    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return;
    // The socket's folder is private already; this also keeps out a peer that got hold of a
    // descriptor some other way.
    if (peer.uid != ::geteuid()) {
        log_warn(kUnixLogTarget, "mcp: refused a connection from uid " + std::to_string(peer.uid));
        return;
    }
    std::optional<pid_t> pid;
    if (peer.pid > 0) pid = peer.pid;
    std::optional<std::string> program = pid ? peer_program(*pid) : std::nullopt;

    auto owned = std::make_shared<os::Fd>(std::move(connection));
    try {
        std::thread([&app, &host, program = std::move(program), pid, owned]() mutable {
            try {
                host.serve(app, std::move(program), pid, std::move(*owned));
            } catch (...) {
                // One call's failure must not end the program; its connection closes unanswered.
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread for this call: the relay still gets an answer and the listener goes on.
        (void)write_json_line(owned->get(), error_reply_json(kCouldNotTakeText));
    }
}

void accept_mcp_connections(fw::AppHandle& app, os::Fd listener) {
    for (;;) accept_mcp_connection(app, listener.get(), call_host());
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
