#pragma once
// The local connector: a Unix stream socket under the user's data folder through which the
// "mcp" processes hand tool calls to the running desktop instance. One request line from the
// relay, one reply line from the host, then the host closes the connection.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/os.hpp"

namespace vistrel::fw {
class AppHandle;
}

namespace vistrel::mcp {

// A line on the socket, "\n" included, holds at most this many bytes.
inline constexpr std::size_t max_socket_line_bytes = 4 * 1024 * 1024;
// sun_path holds 108 bytes; we keep to what every Unix accepts.
inline constexpr std::size_t max_socket_path_bytes = 103;

inline constexpr std::string_view host_log_target = "merovant_vistrel_lib::mcp::host";
inline constexpr std::string_view unix_log_target = "merovant_vistrel_lib::mcp::ipc::unix";

// "{data folder}/{identifier}/mcp/vistrel.sock", computed at every use; nothing when no home
// folder is known.
std::optional<std::string> mcp_socket_path();

// The relay's record of one call.
struct Client {
    std::string name;
    std::optional<std::string> version;
};
struct Request {
    Client client;
    std::string tool;
    Json arguments;  // null when absent
};

// Reads an object (unknown keys ignored, a key given twice is unreadable) or an array of the
// values in declaration order. Nothing when unreadable.
std::optional<Request> read_request(std::string_view text);
// What reading `text` as JSON may take in memory at most, its text aside: as much again for its
// strings, and for each value, member or element a node's worth (a line of short values, such
// as "[[],[],...]", reads into many times its size).
std::size_t parsed_bytes_bound(std::string_view text);
// Keys in the order client, tool, arguments; "version" always written (null when none).
Json request_json(const Request& request);

// {"text", "isError", "imagePng"}: the answer the page delivered.
Json tool_reply_json(std::string text, bool is_error, std::optional<std::string> image_png);
// {"text": message, "isError": true}, with no image key.
Json error_reply_json(std::string_view message);

// Room from this size on is mapped for itself where many lines are read at once (listener.cpp),
// and goes back to the system whole when it is let go.
inline constexpr std::size_t mapped_room_bytes = 1024 * 1024;
// The memory a text takes: its room, but of room mapped for itself only the pages written (the
// rest is never touched, and takes none).
std::size_t memory_of(const std::string& text);

// Gathers one line from successive reads: up to and with the first "\n", at most
// `max_socket_line_bytes`; what follows the line is not kept.
class LineAssembler {
  public:
    // How many bytes the next read may bring.
    std::size_t room() const { return max_socket_line_bytes + 1 - m_line.size(); }
    // Takes what one read brought; true once the line is whole or too large to be one.
    bool take(std::string_view got);
    bool complete() const { return m_complete; }
    // What was gathered (the empty text when nothing came). Errors: "message too large",
    // "not UTF-8".
    std::expected<std::string, std::string> finish() &&;
    // The memory the unfinished line takes (never more than a little over the line limit).
    std::size_t held() const { return m_line.capacity() > empty_capacity ? memory_of(m_line) : 0; }
    // Gives that memory back: the line is dropped.
    void release() { std::string().swap(m_line); }

  private:
    static inline const std::size_t empty_capacity = std::string().capacity();
    std::string m_line;
    bool m_complete = false;
};

// One line, "\n" included when one came; the empty text when the peer closed before any byte.
// Errors: "message too large", "not UTF-8", `line_timed_out` when the deadline passed first, or
// the system's error text.
inline constexpr std::string_view line_timed_out = "timed out";
std::expected<std::string, std::string> read_json_line(
    int fd, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
// The value as compact JSON and "\n", sent whole without raising SIGPIPE. With a deadline, a
// peer that stops reading gets `line_timed_out` once it passes, whether or not the socket blocks.
std::expected<void, std::string> write_json_line(
    int fd, const Json& value, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
// What a socket takes of `data` now, without waiting and without raising SIGPIPE: the bytes
// sent, 0 when its buffer is full.
std::expected<std::size_t, std::string> send_now(int fd, std::string_view data);

// A connected, close-on-exec Unix stream socket. "no data folder" when there is no path.
std::expected<os::Fd, std::string> connect_mcp_socket();
std::expected<os::Fd, std::string> connect_unix_socket(const std::string& path);

// The executable behind a /proc entry ("self" or a process id), as text; a file replaced since
// it started is named by its path without the kernel's " (deleted)" mark.
std::expected<std::string, std::string> proc_exe_path(std::string_view entry);
// The executable of the process that started `pid` (its parent), or nothing.
std::optional<std::string> peer_program(pid_t pid);

// Prepares the folder (0700), replaces a stale socket, binds, sets 0600 and listens. The error
// is the text that goes after "mcp: local connector unavailable: ".
std::expected<os::Fd, std::string> bind_mcp_socket(const std::string& path);

// Opens the local connector at start and serves it on a thread of its own. Every failure is
// logged and the program goes on without it.
void open_mcp_socket(fw::AppHandle& app);

}  // namespace vistrel::mcp
