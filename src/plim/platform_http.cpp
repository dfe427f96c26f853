#include "plim/platform_http.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "context/values.hpp"
#include "plim/keys.hpp"

namespace vistrel::plim {
namespace {

constexpr long request_timeout_ms = 30'000;
constexpr long max_redirects = 10;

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

bool header_value_allowed(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collect_body(char* data, size_t size, size_t count, void* user);
size_t watch_headers(char* data, size_t size, size_t count, void* user);

}  // namespace

struct PlatformClient::Handle {
    CURL* curl = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    // Per request: the body, and whether the final answer's headers have arrived (a failure
    // after that is a failure to read the body, not to get an answer).
    std::string body;
    bool answered = false;
    ~Handle() {
        if (curl != nullptr) curl_easy_cleanup(curl);
    }
};

namespace {

size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* handle = static_cast<PlatformClient::Handle*>(user);
    handle->answered = true;
    handle->body.append(data, size * count);
    return size * count;
}

size_t watch_headers(char* data, size_t size, size_t count, void* user) {
    auto* handle = static_cast<PlatformClient::Handle*>(user);
    const std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(handle->curl, CURLINFO_RESPONSE_CODE, &status);
        // Interim answers and followed redirects are not the answer the caller reads.
        if (status >= 200 && !(status >= 300 && status < 400)) handle->answered = true;
    }
    return size * count;
}

}  // namespace

PlatformEndpoints platform_endpoints() {
    PlatformEndpoints endpoints{std::string(values::release::platform_api_base), {}};
#ifdef VISTREL_TEST_HOOKS
    if (const char* base = std::getenv("VISTREL_TEST_PLATFORM_API_BASE"); base != nullptr && *base != '\0') {
        endpoints.api_base = base;
    }
    if (const char* ca = std::getenv("VISTREL_TEST_PLATFORM_CA_FILE"); ca != nullptr) endpoints.ca_file = ca;
#endif
    return endpoints;
}

HttpRequest::~HttpRequest() {
    for (auto& header : m_headers) wipe(header.second);
}

HttpRequest& HttpRequest::query(std::string_view key, std::string_view value) {
    m_url.push_back(m_has_query ? '&' : '?');
    m_has_query = true;
    m_url += form_encode(key);
    m_url.push_back('=');
    m_url += form_encode(value);
    return *this;
}

HttpRequest& HttpRequest::header(std::string_view name, std::string value) {
    if (m_error) return *this;
    if (!header_value_allowed(value)) {
        m_error = "invalid value for the request header " + std::string(name);
        return *this;
    }
    m_headers.emplace_back(std::string(name), std::move(value));
    return *this;
}

HttpRequest& HttpRequest::bearer(std::string_view token) {
    return header("Authorization", "Bearer " + std::string(token));
}

HttpRequest& HttpRequest::json_content_type() { return header("Content-Type", "application/json"); }

HttpRequest& HttpRequest::body(std::string body) {
    m_body = std::move(body);
    return *this;
}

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

std::expected<PlatformClient, std::string> PlatformClient::build(PlatformEndpoints endpoints) {
    global_init();
    auto handle = std::make_unique<Handle>();
    handle->curl = curl_easy_init();
    if (handle->curl == nullptr) return std::unexpected(std::string("the HTTP client could not be created"));
    return PlatformClient(std::move(endpoints), std::move(handle));
}

std::expected<HttpAnswer, std::string> PlatformClient::send(const HttpRequest& request) {
    if (request.error()) return std::unexpected(*request.error());
    Handle& h = *m_handle;
    CURL* curl = h.curl;
    // A reset keeps the open connections, so the requests of one run share them.
    curl_easy_reset(curl);
    h.body.clear();
    h.answered = false;
    h.error[0] = '\0';

    curl_easy_setopt(curl, CURLOPT_URL, request.url().c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(platform_user_agent).c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, max_redirects);
    // Chat keys and bearer tokens travel here: never over plain http, also not after a redirect.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    if (!m_endpoints.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, m_endpoints.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, h.error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &h);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, watch_headers);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &h);

    struct curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: */*");
    headers = curl_slist_append(headers, "Expect:");
    bool has_content_type = false;
    std::vector<std::string> lines;
    lines.reserve(request.headers().size());
    for (const auto& [name, value] : request.headers()) {
        has_content_type = has_content_type || name == "Content-Type";
        lines.push_back(name + ": " + value);
        headers = curl_slist_append(headers, lines.back().c_str());
    }
    if (request.method() == HttpRequest::Method::Post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body().size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body().data());
        // Without this the library labels every POST as a form.
        if (!has_content_type) headers = curl_slist_append(headers, "Content-Type:");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    for (auto& line : lines) wipe(line);  // one of them held the bearer token

    const std::string detail =
        h.error[0] != '\0' ? std::string(h.error) : std::string(curl_easy_strerror(code));
    HttpAnswer answer;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    if (code != CURLE_OK) {
        if (!h.answered) return std::unexpected("request to " + request.url() + " failed: " + detail);
        answer.body_error = "reading the answer of " + request.url() + " failed: " + detail;
    }
    answer.body = std::move(h.body);
    h.body.clear();
    return answer;
}

std::expected<Json, std::string> read_platform_json(const HttpAnswer& answer, std::string_view context) {
    if (answer.body_error) return std::unexpected(std::string(context) + ": " + *answer.body_error);
    auto parsed = parse_json(answer.body);
    Json value = parsed ? std::move(*parsed) : Json(nullptr);
    if (answer.status >= 200 && answer.status <= 299) return value;

    std::string detail;
    if (value.is_object()) {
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
