#pragma once
// JSON-RPC 2.0 for the "mcp" stdio mode: what one message turns into (nothing, an immediate
// answer, or a tool call to forward), the answer shapes, the tool catalogue, and the one writer
// through which every line of the mode reaches standard output.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "context/values.hpp"

namespace vistrel::mcp {

// Longest input line (after trimming) the stdio mode parses; the reader reads one byte more so
// it can tell a line that fits from one that does not.
inline constexpr std::size_t max_line_bytes = 4 * 1024 * 1024;

// The first is the default, answered for any version we do not know.
inline constexpr std::array<std::string_view, 3> supported_protocol_versions = {"2025-06-18", "2025-03-26",
                                                                                "2024-11-05"};
inline constexpr std::string_view server_name = "merovant-vistrel";
inline constexpr std::string_view server_title = "Merovant Vistrel";
inline constexpr std::string_view server_version = values::version;
extern const std::string_view server_instructions;

inline constexpr std::string_view unknown_client = "Unknown MCP client";
inline constexpr std::size_t client_name_chars = 80;
inline constexpr std::size_t client_version_chars = 40;

// JSON-RPC error codes and the texts that go with them.
inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;
inline constexpr std::string_view parse_error_text = "Parse error";
inline constexpr std::string_view too_large_text = "Message too large";
inline constexpr std::string_view empty_batch_text = "Empty batch";
inline constexpr std::string_view invalid_request_text = "Invalid request";
inline constexpr std::string_view invalid_id_text = "Invalid id";
inline constexpr std::string_view method_not_found_prefix = "Method not found: ";
inline constexpr std::string_view unknown_tool_prefix = "Unknown tool: ";
inline constexpr std::string_view arguments_not_object_text = "arguments must be an object";

// The AI tool that started this process, as its "initialize" told us.
struct ClientInfo {
    std::string name;
    std::optional<std::string> version;
    bool operator==(const ClientInfo&) const = default;
};

// One accepted "tools/call", owned by the thread that forwards it.
struct ForwardedCall {
    Json id;  // a number or a string, echoed unchanged
    std::string tool;
    Json arguments;  // always an object
    ClientInfo client;
};

struct NoAnswer {};
// Nothing, an answer to write at once, or a call to forward.
using RpcOutcome = std::variant<NoAnswer, Json, ForwardedCall>;

using ClientSlot = std::optional<ClientInfo>;

RpcOutcome handle_rpc_request(Json message, ClientSlot& client);

// What one input line (already read and known to be UTF-8) gives, in output order; outcomes
// that answer nothing are left out. Covers trimming, the size check, parsing and batches.
std::vector<RpcOutcome> outcomes_of_line(std::string_view line, ClientSlot& client);

Json rpc_result_response(Json id, Json result);
Json rpc_error_response(Json id, int code, std::string_view message);
ClientInfo caller_client_info(const ClientSlot& client);
bool is_listed_tool(const Json& tools, std::string_view name);

// The fifteen tools, in catalogue order, as context/mcp_tools.json declares them. Read once;
// each call returns a copy.
Json build_tool_list();

// Later members of the same name replace the value of the first, which keeps its place, at
// every level. Messages from AI tools are read this way, so what we forward never carries a
// key twice.
void collapse_duplicate_keys(Json& value);

// The process's standard output (or any descriptor) shared by the loop and the call threads.
// Each message is one whole line written under the lock, so lines never interleave.
class RelayOutput {
  public:
    explicit RelayOutput(int fd) : m_fd(fd) {}
    // Write failures (the AI tool closed the pipe) drop the line.
    void write(const Json& message);

  private:
    std::mutex m_mutex;
    int m_fd;
};

inline void write_relay_output(RelayOutput& output, const Json& message) { output.write(message); }

// The reply of the desktop instance as a call thread holds it.
struct CallReply {
    std::string text;
    bool is_error = true;
    std::optional<std::string> image_png;  // base64, never empty
};

CallReply error_tool_reply(std::string message);
// Member by member, each with its own default (a missing "isError" counts as an error).
CallReply call_reply_from_json(const Json& value);
// The MCP tool result: a text item, an image item for a successful answer with an image, then
// "isError".
Json tool_result(const CallReply& reply);

}  // namespace vistrel::mcp
