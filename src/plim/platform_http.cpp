/*
 * Builds and sends the chat commands' HTTP requests and reads the platform's answers. A caller
 * builds an HttpRequest, whose query and header methods encode or check their input and record the
 * first bad header value instead of failing. PlatformClient::build then makes an https-only
 * client, and send turns the request into an http::Request and collects the body through a Collect
 * receiver. send tells "no answer at all" (an error) apart from "answer head came, body broke" (an
 * HttpAnswer with body_error set). read_platform_json then turns that answer into JSON or into an
 * error text that follows the platform's error convention.
 */
#include "plim/platform_http.hpp"

#include <cstdlib>

#include "common/http/client.hpp"
#include "common/test_hooks.hpp"
#include "common/try.hpp"
#include "context/values.hpp"
#include "plim/keys.hpp"

namespace vistrel::plim {
namespace {

// 30 s for each request, handed to the client as settings.timeout_ms.
constexpr long request_timeout_ms = 30'000;
constexpr long max_redirects = 10;

// Upper-case hex, high nibble first, so '/' (0x2F) becomes "%2F".
void append_percent(std::string& out, unsigned char c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xf]);
}

bool is_alnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a blank becomes "+".
std::string form_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // reserve is only a lower bound, since each escaped byte takes three characters: "a b/c"
    // becomes "a+b%2Fc".
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            append_percent(out, c);
        }
    }
    return out;
}

// Rejects C0 control bytes other than tab, and DEL, so a value cannot carry CR or LF. Bytes from
// 0x80 up pass unchanged.
bool header_value_allowed(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

// Holds the http::Client behind the header's opaque declaration.
struct PlatformClient::Handle {
    http::Client client;
};

namespace {

// The whole body, and whether the answer's head arrived (a failure after that is a failure to
// read the body, not to get an answer).
struct Collect : http::Receiver {
    std::string text;
    bool answered = false;
    bool head(const http::Head&) override {
        answered = true;
        return true;
    }
    bool body(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
};

}  // namespace

// Starts from the compiled-in API base and an empty ca_file (the system store). A test hook
// replaces each field only when it yields a value.
PlatformEndpoints platform_endpoints() {
    PlatformEndpoints endpoints{std::string(values::release::platform_api_base), {}};
    auto hooks = test_hooks();
    if (auto base = hooks->platform_api_base()) endpoints.api_base = *base;
    if (auto ca = hooks->platform_ca_file()) endpoints.ca_file = *ca;
    return endpoints;
}

// Only the header values are wiped; the URL and body are left as they are.
HttpRequest::~HttpRequest() {
    for (auto& header : m_headers) wipe(header.second);
}

// The first call appends '?' and later calls append '&', whatever m_url already held. For example,
// query("q", "a b") on ".../x" gives ".../x?q=a+b". Unlike header, it runs even when the request
// already has an error.
HttpRequest& HttpRequest::query(std::string_view key, std::string_view value) {
    m_url.push_back(m_has_query ? '&' : '?');
    m_has_query = true;
    m_url += form_encode(key);
    m_url.push_back('=');
    m_url += form_encode(value);
    return *this;
}

// Once m_error is set, later headers are dropped and the first error message is kept. No header is
// stored when the value fails the check.
HttpRequest& HttpRequest::header(std::string_view name, std::string value) {
    if (m_error) return *this;
    if (!header_value_allowed(value)) {
        m_error = "invalid value for the request header " + std::string(name);
        return *this;
    }
    m_headers.emplace_back(std::string(name), std::move(value));
    return *this;
}

// The whole "Bearer …" value goes through the control-character check, so a token containing a
// newline marks the request as an error and send returns it without sending anything.
HttpRequest& HttpRequest::bearer(std::string_view token) {
    return header("Authorization", "Bearer " + std::string(token));
}

HttpRequest& HttpRequest::json_content_type() { return header("Content-Type", "application/json"); }

HttpRequest& HttpRequest::body(std::string body) {
    m_body = std::move(body);
    return *this;
}

// Stricter than form_encode: a blank becomes "%20", not "+", and '*' and '.' are escaped, so "a
// b." becomes "a%20b%2E".
std::string path_segment(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_alnum(c) || c == '-' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            append_percent(out, c);
        }
    }
    return out;
}

PlatformClient::PlatformClient(PlatformEndpoints endpoints, std::unique_ptr<Handle> handle)
    : m_endpoints(std::move(endpoints)), m_handle(std::move(handle)) {}
PlatformClient::PlatformClient(PlatformClient&&) noexcept = default;
PlatformClient& PlatformClient::operator=(PlatformClient&&) noexcept = default;
PlatformClient::~PlatformClient() = default;

// Each field mirrors the header's promise. TRY returns http::Client::create's error text
// unchanged.
std::expected<PlatformClient, std::string> PlatformClient::build(PlatformEndpoints endpoints) {
    http::Settings settings;
    settings.user_agent = std::string(platform_user_agent);
    settings.timeout_ms = request_timeout_ms;
    settings.max_redirects = max_redirects;
    // Chat keys and bearer tokens travel here: never over plain http, also not after a redirect.
    settings.schemes = {"https"};
    settings.ca_file = endpoints.ca_file;
    auto client = TRY(http::Client::create(std::move(settings)));
    return PlatformClient(std::move(endpoints), std::make_unique<Handle>(Handle{std::move(client)}));
}

std::expected<HttpAnswer, std::string> PlatformClient::send(const HttpRequest& request) {
    // A request with a recorded header error is refused here, before anything reaches the network.
    if (request.error()) return std::unexpected(*request.error());
    http::Request sent;
    sent.method = request.method() == HttpRequest::Method::Post ? "POST" : "GET";
    sent.url = request.url();
    sent.headers = request.headers();
    // Only POST carries the body; a body set on a GET request is not sent.
    if (request.method() == HttpRequest::Method::Post) sent.body = std::string_view(request.body());
    Collect collect;
    auto head = m_handle->client.send(sent, collect);
    for (auto& header : sent.headers) wipe(header.second);  // one of them held the bearer token

    HttpAnswer answer;
    // With no head, the call fails. If the head arrived and reading then failed, the answer keeps
    // status 0, whatever body bytes came in, and the reason in body_error.
    if (!head) {
        if (!collect.answered)
            return std::unexpected("request to " + request.url() + " failed: " + head.error());
        answer.body_error = "reading the answer of " + request.url() + " failed: " + head.error();
    } else {
        answer.status = head->status;
    }
    answer.body = std::move(collect.text);
    return answer;
}

// body_error is checked before the status, so an unreadable body gives "{context}: {error}" even
// for a 2xx answer. A 2xx answer whose body is not JSON returns null.
std::expected<Json, std::string> read_platform_json(const HttpAnswer& answer, std::string_view context) {
    if (answer.body_error) return std::unexpected(std::string(context) + ": " + *answer.body_error);
    auto parsed = parse_json(answer.body);
    Json value = parsed ? std::move(*parsed) : Json(nullptr);
    if (answer.status >= 200 && answer.status <= 299) return value;

    std::string detail;
    if (value.is_object()) {
        // Only the first of these keys that is present counts. If its value is not a non-empty
        // string the loop stops with no detail, so {"error":"","message":"x"} with status 400
        // gives "ctx: HTTP 400".
        for (std::string_view key : {"code", "error", "message"}) {
            if (const Json* member = json_find(value, key)) {
                if (member->is_string() && !member->get_ref<const std::string&>().empty()) {
                    detail = " (" + member->get<std::string>() + ")";
                }
                break;
            }
        }
    }
    return std::unexpected(std::string(context) + ": HTTP " + std::to_string(answer.status) + detail);
}

}  // namespace vistrel::plim
