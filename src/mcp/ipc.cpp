/*
 * Carries the line protocol between the relay and the desktop over a Unix socket: each message is
 * one JSON line, read into a LineAssembler under a size limit and a UTF-8 check, and written with
 * an optional deadline. read_request accepts a request either as an object or as a positional
 * array, and the reply builders produce what goes back. The desktop side binds the socket in the
 * app data folder and names a caller by the executable of the peer's parent process.
 * parsed_bytes_bound and memory_of estimate what a line costs before and after parsing.
 */
#include "mcp/ipc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/os.hpp"
#include "common/text.hpp"
#include "common/try.hpp"
#include "common/xdg.hpp"
#include "mcp/protocol.hpp"

namespace vistrel::mcp {

// Nothing when there is no app data folder; otherwise the socket is "mcp/vistrel.sock" inside it.
std::optional<std::string> mcp_socket_path() {
    auto app_dir = xdg::app_data_dir();
    if (!app_dir) return std::nullopt;
    return (*app_dir / "mcp" / "vistrel.sock").string();
}

namespace {

// The caller must pass an object. The set holds views into the object's own keys, so the object
// has to outlive it.
bool has_duplicate_keys(const Json& object) {
    std::unordered_set<std::string_view> seen;
    for (const auto& member : object.get_ref<const Json::object_t&>())
        if (!seen.insert(member.first).second) return true;
    return false;
}

// Two forms are accepted: {"name", "version"} or [name, version]. A missing or null version leaves
// none, so ["x", null] gives name "x" with no version. An empty array, one of three elements, or a
// non-string name or version yields nothing.
std::optional<Client> read_client(const Json& value) {
    Client client;
    if (value.is_object()) {
        if (has_duplicate_keys(value)) return std::nullopt;
        const Json* name = json_find(value, "name");
        if (!name || !name->is_string()) return std::nullopt;
        client.name = name->get<std::string>();
        if (const Json* version = json_find(value, "version"); version && !version->is_null()) {
            if (!version->is_string()) return std::nullopt;
            client.version = version->get<std::string>();
        }
        return client;
    }
    if (value.is_array()) {
        if (value.empty() || value.size() > 2 || !value[0].is_string()) return std::nullopt;
        client.name = value[0].get<std::string>();
        if (value.size() == 2 && !value[1].is_null()) {
            if (!value[1].is_string()) return std::nullopt;
            client.version = value[1].get<std::string>();
        }
        return client;
    }
    return std::nullopt;
}

}  // namespace

// An object is read by its keys "client", "tool" and "arguments", and an array by position.
// Missing arguments become null, while a missing client or tool, or a tool that is not a string,
// rejects the line.
std::optional<Request> read_request(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return std::nullopt;
    // What the request keeps is taken from the parsed value, not copied: a call's arguments
    // are most of its line.
    Json& value = *parsed;
    const Json* client = nullptr;
    Json* tool = nullptr;
    Json* arguments = nullptr;
    if (value.is_object()) {
        // Duplicate keys are refused at the top level and in the client object. Inside the
        // arguments they are collapsed instead.
        if (has_duplicate_keys(value)) return std::nullopt;
        client = json_find(value, "client");
        tool = json_find(value, "tool");
        arguments = json_find(value, "arguments");
    } else if (value.is_array()) {
        // An array of at most one element passes this check but then fails for lack of a tool.
        if (value.size() > 3) return std::nullopt;
        if (value.size() > 0) client = &value[0];
        if (value.size() > 1) tool = &value[1];
        if (value.size() > 2) arguments = &value[2];
    } else {
        return std::nullopt;
    }
    if (!client || !tool || !tool->is_string()) return std::nullopt;
    auto read = read_client(*client);
    if (!read) return std::nullopt;
    // tool and arguments point into `value`, which is still alive here, so moving out of them is
    // valid.
    Request request{std::move(*read), std::move(tool->get_ref<std::string&>()),
                    arguments ? std::move(*arguments) : Json(nullptr)};
    collapse_duplicate_keys(request.arguments);
    return request;
}

// Worked example: for {"a":1}, '{', the opening quote and ':' add three to the starting 1. The
// closing quote is passed over inside the string branch. The result is 7 + 4 × 64 = 263.
std::size_t parsed_bytes_bound(std::string_view text) {
    // A value's node, its slot in an array or object grown by doubling (and the old slots while
    // it grows), and a string's or container's own allocation: a little under this each.
    constexpr std::size_t node_bytes = 64;
    // Every value, element or member is opened by one of these outside a string (or is the
    // first value); counting each of them counts some twice, never one too few.
    std::size_t nodes = 1;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (in_string) {
            // Inside a string the scan jumps to the next backslash or quote. A backslash also
            // skips the character it escapes through the extra ++i. An unterminated string simply
            // ends the count.
            i = text.find_first_of("\\\"", i);
            if (i == std::string_view::npos) break;
            if (text[i] == '\\')
                ++i;  // the escaped character
            else
                in_string = false;
            continue;
        }
        switch (text[i]) {
            case '"':
                in_string = true;
                ++nodes;
                break;
            case '[':
            case '{':
            case ',':
            case ':':
                ++nodes;
                break;
            default:
                break;
        }
    }
    return text.size() + nodes * node_bytes;
}

// Copies every part, since the request is const. A version that is absent is written as null, in
// the object form that read_request accepts.
Json request_json(const Request& request) {
    Json client = Json::object();
    client["name"] = request.client.name;
    client["version"] = request.client.version ? Json(*request.client.version) : Json(nullptr);
    Json out = Json::object();
    out["client"] = std::move(client);
    out["tool"] = request.tool;
    out["arguments"] = request.arguments;
    return out;
}

// imagePng is always present and is null when there is no image.
Json tool_reply_json(std::string text, bool is_error, std::optional<std::string> image_png) {
    Json out = Json::object();
    out["text"] = std::move(text);
    out["isError"] = is_error;
    out["imagePng"] = image_png ? Json(std::move(*image_png)) : Json(nullptr);
    return out;
}

// Unlike tool_reply_json, this reply has no imagePng member at all.
Json error_reply_json(std::string_view message) {
    Json out = Json::object();
    out["text"] = std::string(message);
    out["isError"] = true;
    return out;
}

namespace {

// Waits until `fd` can be read or the deadline passes; false on the deadline.
std::expected<bool, std::string> readable_before(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Rounding up makes a remainder below one millisecond still poll instead of giving up.
        // Each poll is capped at 60 s, which keeps the cast to int in range; a poll that returns
        // without data goes round again with a fresh remainder.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready =
            TRY(os::poll(std::span(&p, 1), static_cast<int>(std::min<std::int64_t>(left.count(), 60'000))));
        if (ready > 0) return true;
    }
}

}  // namespace

// Below mapped_room_bytes the capacity is what counts. At or above it, only the size counts,
// rounded up to whole 4096-byte pages, so 5000 bytes count as 8192.
std::size_t memory_of(const std::string& text) {
    if (text.capacity() < mapped_room_bytes) return text.capacity();
    constexpr std::size_t page = 4096;
    return (text.size() + page - 1) / page * page;
}

// Worked example: with size 100, capacity 128 and 8192 bytes arriving, needed is 8292. Room starts
// at min(256, limit + 1), is raised to mapped_room_bytes because 8292 exceeds usual_call, and the
// larger of needed and room is reserved.
bool LineAssembler::take(std::string_view got) {
    // Growth stops at the line limit, so a line never takes twice the limit's memory. A line
    // longer than a relay's usual call goes to mapped room at once: lines growing step by step
    // among each other's freed room would leave the process holding far more than they do.
    constexpr std::size_t usual_call = 4 * 1024;
    if (const std::size_t needed = m_line.size() + got.size(); needed > m_line.capacity()) {
        std::size_t room = std::min(2 * m_line.capacity(), max_socket_line_bytes + 1);
        if (needed > usual_call) room = std::max(room, mapped_room_bytes);
        m_line.reserve(std::max(needed, room));
    }
    // The newline stays in the line.
    if (auto nl = got.find('\n'); nl != std::string_view::npos) {
        m_line.append(got.substr(0, nl + 1));  // what follows the line is not ours to keep
        m_complete = true;
    } else {
        m_line.append(got);
        // Without a newline the line is marked complete once it passes the limit, so the reader
        // stops reading. finish then turns such a line into "message too large".
        m_complete = m_line.size() > max_socket_line_bytes;
    }
    return m_complete;
}

// Consumes the assembler. The returned line keeps its trailing newline when one arrived.
std::expected<std::string, std::string> LineAssembler::finish() && {
    if (m_line.size() > max_socket_line_bytes) return std::unexpected(std::string("message too large"));
    if (!text::is_valid_utf8(m_line)) return std::unexpected(std::string("not UTF-8"));
    return std::move(m_line);
}

// Without a deadline each read may block indefinitely. With one, every read waits for readability
// first, and running out of time gives line_timed_out.
std::expected<std::string, std::string> read_json_line(
    int fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
    LineAssembler line;
    char buffer[8192];
    while (!line.complete()) {
        if (deadline) {
            const bool readable = TRY(readable_before(fd, *deadline));
            if (!readable) return std::unexpected(std::string(line_timed_out));
        }
        // A read never asks for more than the buffer or line.room() allows.
        const std::size_t n = TRY(os::read(fd, std::span(buffer, std::min(sizeof buffer, line.room()))));
        // When the peer closes, whatever arrived so far is checked and returned, even without a
        // newline. That includes an empty string.
        if (n == 0) break;
        line.take(std::string_view(buffer, n));
    }
    return std::move(line).finish();
}

// Returns 0 instead of blocking when the socket cannot take more, and retries on EINTR.
// MSG_NOSIGNAL makes a closed peer an error rather than a SIGPIPE.
std::expected<std::size_t, std::string> send_now(int fd, std::string_view data) {
    for (;;) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return std::unexpected(os::error_text(errno));
    }
}

std::expected<void, std::string> write_json_line(
    int fd, const Json& value, std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::string line = to_json(value);
    line.push_back('\n');
    // Without a deadline the whole line is written blocking.
    if (!deadline) {
        TRY(os::write_all(fd, line));
        return {};
    }
    std::string_view rest = line;
    while (!rest.empty()) {
        const std::size_t sent = TRY(send_now(fd, rest));
        rest.remove_prefix(sent);
        if (rest.empty()) break;
        // Progress was made, so the next send is tried at once without polling.
        if (sent > 0) continue;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(std::string(line_timed_out));
        pollfd p{fd, POLLOUT, 0};
        // The poll's outcome is not examined. The next send_now decides, and the deadline is
        // checked again on every round that sends nothing.
        TRY(os::poll(std::span(&p, 1), static_cast<int>(std::min<std::int64_t>(left.count(), 60'000))));
    }
    return {};
}

namespace {

// The address is zeroed and sizeof addr is passed, so the path must leave at least one terminating
// zero byte. Interior zero bytes would cut it short.
std::expected<sockaddr_un, std::string> unix_address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return std::unexpected(std::string("path must be shorter than SUN_LEN"));
    if (path.find('\0') != std::string::npos)
        return std::unexpected(std::string("paths must not contain interior null bytes"));
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

}  // namespace

std::expected<os::Fd, std::string> connect_unix_socket(const std::string& path) {
    const sockaddr_un addr = TRY(unix_address(path));
    os::Fd fd = TRY(os::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    TRY(os::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr));
    return fd;
}

std::expected<os::Fd, std::string> connect_mcp_socket() {
    auto path = mcp_socket_path();
    if (!path) return std::unexpected(std::string("no data folder"));
    return connect_unix_socket(*path);
}

std::expected<std::string, std::string> proc_exe_path(std::string_view entry) {
    return text::utf8_lossy(TRY(os::executable_of(entry)).native());
}

// Names the executable of the peer's parent, not of the peer itself. The last ')' is used because
// the command name may contain ')' or blanks. For "1234 (a) b) S 987 …" that gives state "S" and
// parent 987.
std::optional<std::string> peer_program(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat", std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) return std::nullopt;
    std::string stat = content.str();
    if (!text::is_valid_utf8(stat)) return std::nullopt;
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // After the command name: the state, then the parent's process id.
    std::istringstream fields(stat.substr(close + 1));
    std::string state, ppid_text;
    if (!(fields >> state >> ppid_text)) return std::nullopt;
    std::string_view digits = ppid_text;
    // std::from_chars does not accept a leading '+', so it is stripped first.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint32_t ppid = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ppid);
    // Parent ids 0 and 1 are rejected, as is any value that does not fit in 32 bits.
    if (ec != std::errc() || end != digits.data() + digits.size() || ppid < 2) return std::nullopt;
    auto exe = proc_exe_path(std::to_string(ppid));
    if (!exe) return std::nullopt;
    return *exe;
}

std::expected<os::Fd, std::string> bind_mcp_socket(const std::string& path) {
    if (path.size() > max_socket_path_bytes)
        return std::unexpected("socket path too long: " + text::utf8_lossy(path));
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) return std::unexpected(std::string("socket has no folder"));

    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(os::error_text(ec.value()));
    // The folder is restricted to its owner before the socket is created in it.
    TRY(os::chmod(folder, 0700));

    // An existing socket that still accepts a connection belongs to a running instance, so the
    // bind is refused. One that does not accept is removed before binding.
    if (os::stat(path)) {
        if (connect_unix_socket(path))
            return std::unexpected(std::string("another Merovant Vistrel is serving AI tools"));
        // Left behind by an instance that has ended.
        TRY(os::unlink(path));
    }

    const sockaddr_un addr = TRY(unix_address(path));
    os::Fd listener = TRY(os::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    TRY(os::check(
        [&] { return ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr); }));
    TRY(os::check([&] { return ::listen(listener.get(), SOMAXCONN); }));
    // After binding, the socket file itself is made readable and writable by its owner only.
    TRY(os::chmod(path, 0600));
    return listener;
}

}  // namespace vistrel::mcp
