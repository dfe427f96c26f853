/*
 * Checks and decodes the page's command requests and encodes the native side's answers and page
 * callbacks. A request passes read_ipc_head (origin, token, method, command name) before its body
 * matters. The body is gathered in a BodyCollector and decoded by read_ipc_body. answer_response
 * builds every reply, refusals included, with the same CORS headers. In the other direction,
 * page_callback serializes the data once, and PageBatch joins callbacks into one JSON array text.
 * random_token makes the per-view token that read_ipc_head compares in constant time.
 */
#include "framework/core/bridge_protocol.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cctype>

namespace vistrel::fw {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// `lower_name` must already be lower-case. The first header whose lowered name matches wins.
const std::string* find_header(const Headers& headers, std::string_view lower_name) {
    for (const auto& [k, v] : headers) {
        if (lower(k) == lower_name) return &v;
    }
    return nullptr;
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// answer_response gives an Error answer status 400, which is then replaced by `status`.
IpcResponse refusal(int status, std::string_view text, std::string_view origin) {
    Answer a;
    a.kind = Answer::Kind::Error;
    a.value = std::string(text);
    IpcResponse r = answer_response(std::move(a), origin);
    r.status = status;
    return r;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A '+' is kept as it is. An escape needs two hex digits after '%': "%41" gives "A", while "a%2"
// fails because i + 2 reaches the size.
std::expected<std::string, std::monostate> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return std::unexpected(std::monostate{});
        int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0) return std::unexpected(std::monostate{});
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

}  // namespace

bool constant_time_equal(std::string_view a, std::string_view b) {
    // A length mismatch sets the flag, but the bytes of the shorter length are still compared.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return diff == 0;
}

std::expected<IpcHead, IpcResponse> read_ipc_head(IpcRequest& request, std::string_view allowed_origin,
                                                  std::string_view token) {
    // Side effects happen before any CORS check of the view, so the origin and the token are
    // the only thing that keeps other pages (and no-cors requests without an Origin) out.
    const std::string* origin = find_header(request.headers, "origin");
    const std::string* sent_token = find_header(request.headers, token_header);
    // An empty expected token refuses everything, so an empty header can never match an unset
    // token. The origin must match exactly, case included.
    if (!origin || *origin != allowed_origin || !sent_token || token.empty() ||
        !constant_time_equal(*sent_token, token)) {
        return std::unexpected(refusal(403, "request refused: unknown origin", allowed_origin));
    }
    if (request.method != "POST") {
        return std::unexpected(refusal(405, "request refused: only POST is answered", allowed_origin));
    }
    std::string_view uri = request.uri;
    if (!uri.starts_with(ipc_prefix)) {
        return std::unexpected(refusal(400, "request refused: not a command address", allowed_origin));
    }
    uri.remove_prefix(ipc_prefix.size());
    // The query and fragment are cut off before decoding, so an encoded %3F stays part of the
    // command name.
    if (auto q = uri.find_first_of("?#"); q != std::string_view::npos) uri = uri.substr(0, q);
    auto command = percent_decode(uri);
    if (!command || command->empty()) {
        return std::unexpected(refusal(400, "request refused: unreadable command name", allowed_origin));
    }

    IpcHead head;
    head.call.command = std::move(*command);
    // Header values are moved out, and the husks are then cleared. The token header is dropped, so
    // command handlers never see it. If several Content-Type headers appear, the last one decides;
    // "Application/JSON; charset=utf-8" counts as JSON.
    for (auto& [k, v] : request.headers) {
        std::string name = lower(k);
        if (name == token_header) continue;
        if (name == "content-type") head.json_body = lower(v).starts_with("application/json");
        head.call.headers.emplace_back(std::move(name), std::move(v));
    }
    request.headers.clear();
    return head;
}

bool BodyCollector::add(const std::uint8_t* data, std::size_t size) {
    if (m_too_large) return false;
    // This is written as a subtraction so the check cannot overflow; m_body.size() never exceeds
    // max_body_bytes. Swapping with an empty vector frees the memory already gathered.
    if (size > max_body_bytes - m_body.size()) {
        m_too_large = true;
        std::vector<std::uint8_t>().swap(m_body);
        return false;
    }
    m_body.insert(m_body.end(), data, data + size);
    return true;
}

IpcResponse body_too_large_response(std::string_view allowed_origin) {
    return refusal(413, "request refused: the call carries more than 65 MiB", allowed_origin);
}

std::expected<IpcCall, IpcResponse> read_ipc_body(IpcHead head, std::vector<std::uint8_t> body,
                                                  std::string_view allowed_origin) {
    IpcCall call = std::move(head.call);
    // A raw body is passed on even when it is empty.
    if (!head.json_body) {
        call.payload = RawBody(std::move(body));
        return call;
    }
    std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    // An empty JSON body means no arguments, given to the command as {}.
    if (text.empty()) {
        call.payload = Json::object();
        return call;
    }
    auto parsed = parse_json(text);
    if (!parsed) {
        return std::unexpected(
            refusal(400, "invalid args for command " + call.command + ": " + parsed.error().to_string(),
                    allowed_origin));
    }
    call.payload = std::move(*parsed);
    return call;
}

std::expected<IpcCall, IpcResponse> read_ipc_request(IpcRequest request, std::string_view allowed_origin,
                                                     std::string_view token) {
    auto head = read_ipc_head(request, allowed_origin, token);
    if (!head) return std::unexpected(std::move(head.error()));
    return read_ipc_body(std::move(*head), std::move(request.body), allowed_origin);
}

IpcResponse answer_response(Answer answer, std::string_view allowed_origin) {
    IpcResponse r;
    std::string type = "application/json";
    switch (answer.kind) {
        case Answer::Kind::Value:
            r.body = bytes_of(to_json(answer.value));
            break;
        case Answer::Kind::Bytes:
            r.body = std::move(answer.bytes);
            type = "application/octet-stream";
            break;
        case Answer::Kind::Error:
            r.status = 400;
            r.body = bytes_of(to_json(answer.value));
            break;
    }
    r.headers = {{"Content-Type", type},
                 {"Access-Control-Allow-Origin", std::string(allowed_origin)},
                 {"Access-Control-Expose-Headers", "Content-Type, X-Vistrel-Rest"},
                 {"Cache-Control", "no-store"}};
    return r;
}

namespace {
// Takes what `value` adds from `budget`; false once the budget is spent.
bool fits(const Json& value, std::size_t& budget) {
    // This is an estimate, not exact serialization. Strings count their length plus two quotes,
    // ignoring escapes. Keys add 4 for quotes, colon and comma. Array items add 1 for the comma.
    // Binary counts 4 per byte, and other scalars count 8. Example: ["ab"] spends 2 + 1 + 4 = 7.
    // The walk stops at the first value that overdraws the budget.
    auto spend = [&budget](std::size_t n) {
        if (n > budget) return false;
        budget -= n;
        return true;
    };
    switch (value.type()) {
        case Json::value_t::string:
            return spend(value.get_ref<const std::string&>().size() + 2);
        case Json::value_t::array:
            if (!spend(2)) return false;
            for (const auto& item : value) {
                if (!spend(1) || !fits(item, budget)) return false;
            }
            return true;
        case Json::value_t::object:
            if (!spend(2)) return false;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!spend(it.key().size() + 4) || !fits(it.value(), budget)) return false;
            }
            return true;
        case Json::value_t::binary:
            return spend(value.get_binary().size() * 4);
        default:
            return spend(8);
    }
}
}  // namespace

bool json_larger_than(const Json& value, std::size_t limit) {
    std::size_t budget = limit;
    return !fits(value, budget);
}

PageCallback page_callback(std::uint64_t handler, const Json& data) { return {handler, to_json(data)}; }

std::optional<std::string> PageBatch::add(const PageCallback& callback) {
    const std::string handler = std::to_string(callback.handler);
    // "[" or ",", the handler, ",", the data; and the closing "]".
    const std::size_t size = 1 + handler.size() + 1 + callback.data.size();
    std::optional<std::string> full;
    // The batch is flushed before the new callback is added, so the returned text does not include
    // it. A batch is never flushed while empty, so a callback larger than max_bytes still enters
    // and travels alone.
    if (m_count > 0 && (m_count >= m_limits.max_callbacks || m_data.size() + size + 1 > m_limits.max_bytes))
        full = take();
    m_data += m_count == 0 ? '[' : ',';
    m_data += handler;
    m_data += ',';
    m_data += callback.data;
    m_count += 1;
    return full;
}

std::optional<std::string> PageBatch::take() {
    if (m_count == 0) return std::nullopt;
    // Swapping leaves m_data empty for the next batch.
    m_data += ']';
    std::string out;
    out.swap(m_data);
    m_count = 0;
    return out;
}

std::string PageCallback::script() const {
    std::string js = "window.";
    js += bridge_global;
    js += "&&window.";
    js += bridge_global;
    js += "._cb(" + std::to_string(handler) + "," + data + ");";
    return js;
}

std::string random_token() {
    unsigned char raw[16];
    std::size_t got = 0;
    // Short reads and errors are simply retried until all 16 bytes are filled.
    while (got < sizeof raw) {
        ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);  // mutate: skip (16 bytes come whole, or not at all)
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, high nibble first (0xA3 gives "a3"), so 16 bytes give 32
    // characters.
    for (unsigned char b : raw) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace vistrel::fw
