/*
 * An HTTP client on libcurl that follows redirects itself, one curl_easy_perform per hop, so each
 * address is checked before libcurl sees it: by checked_url, by the scheme list, and by the
 * caller's allow hook. Client::send owns the hop loop. Each hop resets the one Handle, sets its
 * options and callbacks, and the Handle callbacks parse status lines and headers, decide whether
 * the hop is a redirect to follow, and pass only the final answer's head and body to the Receiver.
 * CookieJar wraps a libcurl share whose cookie store sits behind a mutex; it is loaded from a
 * Netscape-format file and rewritten after every hop.
 */
#include "common/http/client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>

#include "common/os.hpp"
#include "common/try.hpp"

namespace vistrel::http {

namespace {

void global_init() {
    static std::once_flag once;
    // Many jars and clients may be made, on several threads, but the library's global setup runs
    // once per process.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ASCII case-insensitive comparison for header names; the sizes are compared first, so strncasecmp
// reads the same number of bytes from each view.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Only the first header with that name counts; a repeated header's later values are never found
// here.
const std::string* find_header(const Headers& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (same_name(k, name)) return &v;
    return nullptr;
}

// What libcurl reads from `text`: scheme, host and port (the scheme's default when absent).
struct CurlReading {
    std::string scheme, host;
    long port = -1;
};

std::optional<CurlReading> curl_reading(const std::string& text) {
    CURLU* u = curl_url();
    if (u == nullptr) return std::nullopt;
    std::optional<CurlReading> out;
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            CurlReading r{scheme, host, -1};
            if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port != nullptr)
                r.port = std::strtol(port, nullptr, 10);
            out = std::move(r);
        }
        // Each part is freed whether or not it was fetched; one that was not fetched is still
        // null.
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return out;
}

bool is_redirect(long status) {
    // Only these five are followed; 300, 304 and any other 3xx end the exchange as the answer.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The header list libcurl sends, its copies of the values wiped when it is done with (one of
// them may be a bearer token).
class HeaderList {
  public:
    // Each line is wiped before the list is freed, so a bearer token copied into it does not
    // linger in freed memory.
    ~HeaderList() {
        for (auto* item = m_list; item != nullptr; item = item->next)
            explicit_bzero(item->data, std::strlen(item->data));
        curl_slist_free_all(m_list);
    }
    void add(const std::string& line) { m_list = curl_slist_append(m_list, line.c_str()); }
    curl_slist* get() const { return m_list; }

  private:
    curl_slist* m_list = nullptr;
};

}  // namespace

std::expected<url::Url, std::string> checked_url(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed) return std::unexpected("invalid URL `" + std::string(text) + "`: " + parsed.error());
    const std::string serialized = parsed->serialize();
    auto theirs = curl_reading(serialized);
    // Our side gets the same default-port treatment as libcurl's, e.g. no port with "http" gives
    // 80.
    const long our_port = parsed->port ? *parsed->port : url::default_port(parsed->scheme).value_or(-1);
    if (!theirs || !parsed->host || theirs->scheme != parsed->scheme || theirs->host != *parsed->host ||
        theirs->port != our_port)
        return std::unexpected("the address `" + std::string(text) +
                               "` is read differently by the HTTP library");
    return std::move(*parsed);
}

// Only the statuses listed here have a wording; any other, e.g. 418, gives "".
std::string_view reason_phrase(long status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 413:
            return "Content Too Large";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

// ---------------------------------------------------------------- cookies

struct CookieJar::Share {
    // Freed when the jar goes; the mutex below serializes libcurl's use of the shared cookies
    // across clients on different threads.
    CURLSH* share = nullptr;
    std::mutex mutex;
    ~Share() { curl_share_cleanup(share); }
};

CookieJar::CookieJar(std::optional<std::filesystem::path> file)
    : m_file(std::move(file)), m_share(std::make_unique<Share>()) {
    global_init();
    m_share->share = curl_share_init();
    // Lock and unlock take the one mutex whatever data or access kind libcurl names; only cookies
    // are shared, so nothing finer is needed.
    curl_share_setopt(
        m_share->share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data, curl_lock_access, void* self) {
            static_cast<Share*>(self)->mutex.lock();
        });
    curl_share_setopt(
        m_share->share, CURLSHOPT_UNLOCKFUNC,
        +[](CURL*, curl_lock_data, void* self) { static_cast<Share*>(self)->mutex.unlock(); });
    // The userdata is the Share on the heap, owned by the jar, so its address stays fixed for the
    // share's life.
    curl_share_setopt(m_share->share, CURLSHOPT_USERDATA, m_share.get());
    curl_share_setopt(m_share->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    // Load runs last, since it feeds cookies through a handle attached to the share set up above.
    load();
}

CookieJar::~CookieJar() = default;

void CookieJar::load() {
    if (!m_file) return;
    std::ifstream in(*m_file);
    if (!in) return;
    CURL* handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_SHARE, m_share->share);
    for (std::string line; std::getline(in, line);) {
        // Blank lines and comments are skipped, but "#HttpOnly_" lines are cookies, marked
        // HttpOnly in the Netscape format; each line kept is added to the shared store.
        if (line.empty() || (line[0] == '#' && line.rfind("#HttpOnly_", 0) != 0)) continue;
        curl_easy_setopt(handle, CURLOPT_COOKIELIST, line.c_str());
    }
    curl_easy_cleanup(handle);
    // Tighten a file that an older run left with wider permissions.
    (void)os::chmod(*m_file, 0600);
}

// Reads every cookie in the share through the hop's handle and rewrites the whole file. The text
// is built before the lock, and the lock keeps writers from several clients off the same temporary
// file.
void CookieJar::save(void* handle) {
    if (!m_file) return;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(static_cast<CURL*>(handle), CURLINFO_COOKIELIST, &list) != CURLE_OK) return;
    std::string text = "# Netscape HTTP Cookie File\n";
    for (auto* item = list; item != nullptr; item = item->next) {
        text += item->data;
        text += '\n';
    }
    curl_slist_free_all(list);
    std::lock_guard lock(m_file_mutex);
    std::error_code ec;
    std::filesystem::create_directories(m_file->parent_path(), ec);
    // Any leftover temporary file is removed first, so O_EXCL does not fail on it; O_NOFOLLOW
    // refuses to write through a link placed at that name.
    const std::filesystem::path tmp = m_file->string() + ".tmp";
    (void)os::unlink(tmp);
    // The steps run in order and the rename happens only after write, fsync and close succeeded,
    // so the old file is replaced only by a complete one; on failure the temporary file is removed
    // and the old file stays.
    auto written = [&]() -> os::Result<void> {
        os::Fd fd = TRY(os::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        TRY(os::write_all(fd.get(), text));
        TRY(os::fsync(fd.get()));
        TRY(fd.close());
        return os::rename(tmp, *m_file);
    }();
    if (!written) (void)os::unlink(tmp);
}

// ---------------------------------------------------------------- client

struct Client::Handle {
    CURL* curl = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    ~Handle() {
        if (curl != nullptr) curl_easy_cleanup(curl);
    }

    // One hop of an exchange.
    Receiver* receiver = nullptr;
    // Set by header_line at the end of each head; may_follow, set by send() for each hop, is what
    // allows it.
    bool follow = false;  // this hop's answer is a redirect we follow: its body is not the answer
    bool may_follow = false;
    bool stopped = false;  // the receiver said stop
    long status = 0;
    std::string reason;
    Headers headers;
    // Set only for the head that ends the exchange; on_body drops bytes until it is set.
    std::optional<Head> final_head;
    // The serialized, checked address of this hop, reported as Head::url.
    std::string hop_url;

    // Returning fewer bytes than given makes libcurl abort the transfer; 0 is returned when
    // header_line says stop.
    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self) {
        return static_cast<Handle*>(self)->header_line(std::string_view(data, size * n)) ? size * n : 0;
    }
    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self) {
        auto* h = static_cast<Handle*>(self);
        // The bodies of followed redirects, and bytes before any final head, are swallowed whole.
        if (h->follow || !h->final_head) return size * n;  // a redirect's own body
        if (!h->receiver->body(std::string_view(data, size * n))) {
            h->stopped = true;
            return 0;
        }
        return size * n;
    }
    // A nonzero return aborts the transfer; `stopped` makes send() report transfer_stopped instead
    // of the library's abort error.
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* h = static_cast<Handle*>(self);
        if (!h->receiver->cancelled()) return 0;
        h->stopped = true;
        return 1;
    }

    // Example: "HTTP/1.1 404 Not Found\r\n" gives status 404 and reason "Not Found"; "HTTP/2 200"
    // has no second blank, so the reason is "". Each status line clears the headers, so an interim
    // 100 or a redirect's headers do not carry into the next answer.
    bool header_line(std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            headers.clear();
            auto sp = line.find(' ');
            status = 0;
            if (sp != std::string_view::npos) {
                auto code = line.substr(sp + 1, 3);
                // Three characters after the first blank; if they are not digits, status stays 0.
                std::from_chars(code.data(), code.data() + code.size(), status);
            }
            auto sp2 = sp == std::string_view::npos ? std::string_view::npos : line.find(' ', sp + 1);
            reason = sp2 == std::string_view::npos ? std::string() : std::string(line.substr(sp2 + 1));
            return true;
        }
        if (!line.empty()) {
            auto colon = line.find(':');
            // A line without a colon is ignored. Leading blanks and tabs leave the value, trailing
            // ones stay (only CR and LF were cut above).
            if (colon != std::string_view::npos) {
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                    value.remove_prefix(1);
                headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
            }
            return true;
        }
        // The end of one answer's head; an interim one (1xx) is followed by the real one.
        if (status >= 100 && status < 200) return true;
        // A redirect with no Location, or one at a limit set to deliver, ends the exchange as the
        // answer.
        follow = may_follow && is_redirect(status) && find_header(headers, "location") != nullptr;
        if (follow) return true;
        Head head;
        head.status = status;
        head.reason = reason;
        head.headers = headers;
        head.url = hop_url;
        // Kept only when the whole value is a number that fits 64 bits; "12abc" or "" leaves the
        // length unset.
        if (const std::string* length = find_header(headers, "content-length")) {
            std::uint64_t n = 0;
            auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
            if (ec == std::errc() && end == length->data() + length->size()) head.content_length = n;
        }
        final_head = std::move(head);
        // A false from the receiver makes on_header return 0, which aborts the transfer.
        if (!receiver->head(*final_head)) {
            stopped = true;
            return false;
        }
        return true;
    }
};

Client::Client(Settings settings, std::unique_ptr<Handle> handle)
    : m_settings(std::move(settings)), m_handle(std::move(handle)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

// One easy handle per client, reused for every hop and request. Every hop writes into the same
// Handle, so a client runs one exchange at a time.
std::expected<Client, std::string> Client::create(Settings settings) {
    global_init();
    auto handle = std::make_unique<Handle>();
    handle->curl = curl_easy_init();
    if (handle->curl == nullptr) return std::unexpected(std::string("the HTTP client could not be created"));
    return Client(std::move(settings), std::move(handle));
}

std::expected<Head, std::string> Client::send(const Request& request, Receiver& receiver) {
    for (const auto& [name, value] : request.headers) {
        // A header line must stay one line.
        if (name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            return std::unexpected("invalid header `" + name + "`");
    }
    Handle& h = *m_handle;
    CURL* curl = h.curl;
    h.receiver = &receiver;
    std::string method = request.method;
    std::optional<std::string_view> body = request.body;
    Headers headers = request.headers;
    std::string address = request.url;
    std::optional<url::Url> previous;
    std::string protocols;
    // The allowed schemes are joined for libcurl too, e.g. {"https", "http"} gives "https,http",
    // so libcurl itself refuses any other scheme.
    for (const auto& s : m_settings.schemes) protocols += (protocols.empty() ? "" : ",") + s;

    // `hops` counts the redirects already followed before this request.
    for (long hops = 0;; ++hops) {
        url::Url checked = TRY(checked_url(address));
        if (std::find(m_settings.schemes.begin(), m_settings.schemes.end(), checked.scheme) ==
            m_settings.schemes.end())
            return std::unexpected("Protocol \"" + checked.scheme +
                                   "\" not supported or disabled in libcurl");
        // The caller's check runs on every hop, not only on the first address.
        if (m_settings.allow) TRY(m_settings.allow(checked));
        // Credentials the caller gave for one origin are not handed to another by a redirect.
        if (previous && previous->origin() != checked.origin()) {
            // This erases from the working copy, so once dropped these headers stay dropped, even
            // if a later redirect returns to the first origin.
            std::erase_if(headers, [](const auto& header) {
                return same_name(header.first, "authorization") || same_name(header.first, "cookie") ||
                       same_name(header.first, "proxy-authorization");
            });
        }
        h.hop_url = checked.serialize();

        // A reset keeps the open connections, so the hops and requests of one client share them.
        curl_easy_reset(curl);
        h.error[0] = '\0';
        h.follow = false;
        // Example with max_redirects 10: hops 0 to 9 may follow. On hop 10, Fail mode still
        // recognizes the redirect so the limit check below can fail; Deliver mode leaves follow
        // false, and the 3xx head becomes the answer.
        h.may_follow = hops < m_settings.max_redirects || m_settings.redirect_limit == RedirectLimit::Fail;
        h.stopped = false;
        h.status = 0;
        h.final_head.reset();
        curl_easy_setopt(curl, CURLOPT_URL, h.hop_url.c_str());
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, h.error);
        // No signals from libcurl, e.g. for name-resolution timeouts, since clients run on several
        // threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // libcurl must never follow a Location itself, or that hop would skip the checks above.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols.c_str());
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!m_settings.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, m_settings.ca_file.c_str());
        // An empty proxy string turns proxies off, including any named in the environment.
        if (!m_settings.system_proxy) curl_easy_setopt(curl, CURLOPT_PROXY, "");
        if (!m_settings.user_agent.empty())
            curl_easy_setopt(curl, CURLOPT_USERAGENT, m_settings.user_agent.c_str());
        // An empty string offers every encoding libcurl supports and decodes the answer.
        if (m_settings.decode_content) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        if (m_settings.connect_timeout_ms)
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, *m_settings.connect_timeout_ms);
        if (m_settings.timeout_ms) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, *m_settings.timeout_ms);
        if (m_settings.cookies) {
            curl_easy_setopt(curl, CURLOPT_SHARE, m_settings.cookies->m_share->share);
            curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // cookies on, kept in the share
        }
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Handle::on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &h);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Handle::on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &h);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Handle::on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &h);

        // HEAD sends no body and reads none. A body is sent as POSTFIELDS, which libcurl does not
        // copy (hence the lifetime rule on Request::body), with the method overriding POST, e.g.
        // PUT. Without a body, any method but GET is set as a custom request.
        if (method == "HEAD") {
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        } else if (body) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
            if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (method != "GET") {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        HeaderList list;
        for (const auto& [name, value] : headers) {
            std::string line = name;
            // An empty value is written "Name;", which libcurl sends as an empty header; "Name:"
            // would instead drop the header.
            line += value.empty() ? ";" : ": ";
            line += value;
            list.add(line);
        }
        // No "100-continue" round trip before a body, and no form type the caller did not give.
        if (!find_header(headers, "expect")) list.add("Expect:");
        if (body && !find_header(headers, "content-type")) list.add("Content-Type:");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());

        const CURLcode code = curl_easy_perform(curl);
        if (m_settings.cookies) {
            // Saved after every hop, failed or not, so cookies set by redirects are kept too.
            m_settings.cookies->save(curl);
            // The handle keeps the list of cookie files it was given, and the next hop's reset
            // drops that list without freeing it: clear it here. The cookies stay in the share.
            curl_easy_setopt(curl, CURLOPT_COOKIEFILE, nullptr);
        }
        // Checked before the code, because a stop by any callback also shows up as a library
        // error.
        if (h.stopped) return std::unexpected(std::string(transfer_stopped));
        if (code != CURLE_OK)
            return std::unexpected(h.error[0] != '\0' ? std::string(h.error)
                                                      : std::string(curl_easy_strerror(code)));
        if (!h.follow) {
            // final_head is missing only when the transfer ended without a complete non-interim
            // head.
            if (h.final_head) return std::move(*h.final_head);
            return std::unexpected(std::string("the server sent no response"));
        }
        // Reached only in Fail mode, since below the limit no error is due and Deliver mode never
        // sets follow at the limit.
        if (hops >= m_settings.max_redirects)
            return std::unexpected("Maximum (" + std::to_string(m_settings.max_redirects) +
                                   ") redirects followed");

        // The next hop: the Location read against this hop's address.
        const std::string* location = find_header(h.headers, "location");
        CURLU* u = curl_url();
        char* resolved = nullptr;
        bool ok = curl_url_set(u, CURLUPART_URL, h.hop_url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                  curl_url_set(u, CURLUPART_URL, location->c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                  curl_url_get(u, CURLUPART_URL, &resolved, 0) == CURLUE_OK;
        if (ok) address = resolved;
        curl_free(resolved);
        curl_url_cleanup(u);
        if (!ok) return std::unexpected("invalid redirect address `" + *location + "`");
        // 303 always turns the request into a GET without a body (HEAD stays HEAD); 301 and 302 do
        // so only for POST; 307 and 308 keep the method and the body.
        if (h.status == 303 || ((h.status == 301 || h.status == 302) && method == "POST")) {
            if (method != "HEAD") method = "GET";
            body.reset();
        }
        // This hop's address becomes the origin that the next hop's credential check compares
        // against.
        previous = std::move(checked);
    }
}

}  // namespace vistrel::http
