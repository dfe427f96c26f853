#pragma once
// The wire between the page and the native side, kept free of GTK so it can be tested alone.
//
// Page -> native: the injected script (bridge_script) POSTs every command to
// "ipc://localhost/<url-encoded command>" with either JSON arguments (Content-Type
// application/json) or a raw body (any other type), the caller's headers, our Origin and the
// view's token in "x-vistrel-token". read_ipc_request checks and decodes such a request;
// answer_response turns the command's one answer into the HTTP answer the page reads.
//
// Native -> page: a PageCallback runs a page callback (events, channel messages) through the
// bridge object's `_cb`; a PageBatch runs many of them, in order, through `_batch`.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "framework/core/invocation.hpp"

namespace vistrel::fw {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The name of the global bridge object the injected script defines on `window`.
inline constexpr std::string_view bridge_global = "__VISTREL__";
inline constexpr std::string_view token_header = "x-vistrel-token";
inline constexpr std::string_view ipc_prefix = "ipc://localhost/";

struct IpcRequest {
    std::string uri;     // "ipc://localhost/secure_get"
    std::string method;  // "POST"
    Headers headers;     // any case; compared case-insensitively
    std::vector<std::uint8_t> body;
};

struct IpcResponse {
    int status = 200;
    Headers headers;  // always with Content-Type and Access-Control-Allow-Origin
    std::vector<std::uint8_t> body;
};

// A request that passed the checks: the command and what the invocation carries.
struct IpcCall {
    std::string command;
    std::variant<Json, RawBody> payload;
    Headers headers;  // lower-case names, without the token header
};

// The most a request's body may hold: the largest raw body a command takes (64 MiB) with room
// to spare, so that command can still say itself that a body is too large for it. A page can
// make the native side hold no more than this for one call, and a longer body is refused as soon
// as reading it passes this size, before any of it is decoded.
inline constexpr std::size_t max_body_bytes = std::size_t{65} << 20;

// A request's checks that need no body: the call without its payload yet, and how to decode it.
struct IpcHead {
    IpcCall call;
    bool json_body = false;
};

// Refuses (as the response to send) a request that is not a POST from `allowed_origin`
// carrying `token`, or whose command name cannot be read. The request's body is not looked at,
// so a refusal costs nothing whatever the body holds.
std::expected<IpcHead, IpcResponse> read_ipc_head(IpcRequest& request, std::string_view allowed_origin,
                                                  std::string_view token);

// The body as it is read, piece by piece, up to max_body_bytes: a piece that would go past it
// drops what was gathered and every later piece.
class BodyCollector {
  public:
    // False once the body passed the limit: stop reading and refuse the call.
    bool add(const std::uint8_t* data, std::size_t size);
    bool too_large() const { return m_too_large; }
    std::size_t size() const { return m_body.size(); }
    std::vector<std::uint8_t> take() { return std::move(m_body); }

  private:
    std::vector<std::uint8_t> m_body;
    bool m_too_large = false;
};

// The call with its payload: the JSON arguments parsed, or the raw body as it is. Refuses JSON
// arguments that cannot be read.
std::expected<IpcCall, IpcResponse> read_ipc_body(IpcHead head, std::vector<std::uint8_t> body,
                                                  std::string_view allowed_origin);

// 413: the body passed max_body_bytes.
IpcResponse body_too_large_response(std::string_view allowed_origin);

// Both of the above in turn.
std::expected<IpcCall, IpcResponse> read_ipc_request(IpcRequest request, std::string_view allowed_origin,
                                                     std::string_view token);

// 200 with JSON or raw bytes, or 400 with the JSON rejection value. Raw bytes move into the
// response; a JSON value is written out here, so this runs where that may take its time.
IpcResponse answer_response(Answer answer, std::string_view allowed_origin);

// Whether `value` written out as JSON would take more than `limit` bytes, about; looks at no more
// of the value than it takes to tell.
bool json_larger_than(const Json& value, std::size_t limit);

// The script injected at document start into the top frame of every view.
std::string bridge_script(std::string_view token);

// Runs the page callback `handler` with `data` (JSON text); harmless when the page no longer
// has it. A view runs callback_body with `handler` and `data` as its arguments: the source is
// the same for every message, so the page's engine compiles it once, where a script of its
// own per message would be compiled (and its code kept) every time.
struct PageCallback {
    std::uint64_t handler = 0;
    std::string data;
    // The same as one script of its own.
    std::string script() const;
};
inline constexpr std::string_view callback_body =
    "window.__VISTREL__&&window.__VISTREL__._cb(handler,JSON.parse(data));";
PageCallback page_callback(std::uint64_t handler, const Json& data);

// Page callbacks gathered into one run of the page's code: every run costs the page's engine a
// call of its own (the argument text, the call's bookkeeping), which for thousands of small
// messages a second came to far more memory than the messages themselves. A batch runs its
// callbacks in the order they were added; it is capped in messages and bytes so one run stays
// small whatever a peer sends, and a callback larger than the cap travels alone.
struct PageBatchLimits {
    std::size_t max_callbacks = 256;
    std::size_t max_bytes = 512 * 1024;
};
class PageBatch {
  public:
    explicit PageBatch(PageBatchLimits limits = {}) : m_limits(limits) {}
    // Adds `callback`; returns the batch so far when it had to go first to keep within the caps.
    std::optional<std::string> add(const PageCallback& callback);
    // The batch so far as batch_body's `data` (nullopt when empty), and starts a new one.
    std::optional<std::string> take();
    bool empty() const { return m_count == 0; }

  private:
    PageBatchLimits m_limits;
    std::string m_data;
    std::size_t m_count = 0;
};
// `data` is a JSON array of handler ids and their data, in turns: [handler, data, handler, ...].
inline constexpr std::string_view batch_body =
    "window.__VISTREL__&&window.__VISTREL__._batch(JSON.parse(data));";

// 32 lower-case hexadecimal characters from the system's random source.
std::string random_token();

// Compares without an early exit, so timing tells nothing about a token.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace vistrel::fw
