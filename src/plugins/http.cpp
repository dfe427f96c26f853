#include "plugins/http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>

#include "common/xdg.hpp"
#include "context/permissions.hpp"
#include "framework/core/app_handle.hpp"
#include "framework/core/resources.hpp"
#include "framework/core/runtime.hpp"
#include "plugins/plugin_args.hpp"
#include "plugins/plugins.hpp"

namespace vistrel::plugins {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t kMaxQueuedBody = 4 * 1024 * 1024;
constexpr std::string_view kCancelled = "Request cancelled";

void curl_global() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string reason_phrase(long status) {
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

}  // namespace

// Cookies shared by every request of the page and kept on disk between runs. The file is ours:
// written whole under a temporary name with mode 0600 and moved into place.
class CookieJar {
  public:
    explicit CookieJar(std::optional<std::filesystem::path> file) : m_file(std::move(file)) {
        curl_global();
        m_share = curl_share_init();
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &CookieJar::lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &CookieJar::unlock);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        load();
    }
    ~CookieJar() { curl_share_cleanup(m_share); }

    CURLSH* share() const { return m_share; }

    void save(CURL* handle) {
        if (!m_file) return;
        struct curl_slist* list = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &list) != CURLE_OK) return;
        std::string text = "# Netscape HTTP Cookie File\n";
        for (auto* item = list; item; item = item->next) {
            text += item->data;
            text += '\n';
        }
        curl_slist_free_all(list);
        std::lock_guard lock(m_file_mutex);
        std::error_code ec;
        std::filesystem::create_directories(m_file->parent_path(), ec);
        std::string tmp = m_file->string() + ".tmp";
        ::unlink(tmp.c_str());
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return;
        bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ok = ::fsync(fd) == 0 && ok;
        ::close(fd);
        if (!ok || ::rename(tmp.c_str(), m_file->c_str()) != 0) ::unlink(tmp.c_str());
    }

  private:
    void load() {
        if (!m_file) return;
        std::ifstream in(*m_file);
        if (!in) return;
        CURL* handle = curl_easy_init();
        curl_easy_setopt(handle, CURLOPT_SHARE, m_share);
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || (line[0] == '#' && line.rfind("#HttpOnly_", 0) != 0)) continue;
            curl_easy_setopt(handle, CURLOPT_COOKIELIST, line.c_str());
        }
        curl_easy_cleanup(handle);
        // Tighten a file that an older run left with wider permissions.
        ::chmod(m_file->c_str(), 0600);
    }

    static void lock(CURL*, curl_lock_data, curl_lock_access, void* self) {
        static_cast<CookieJar*>(self)->m_share_mutex.lock();
    }
    static void unlock(CURL*, curl_lock_data, void* self) {
        static_cast<CookieJar*>(self)->m_share_mutex.unlock();
    }

    std::optional<std::filesystem::path> m_file;
    CURLSH* m_share = nullptr;
    std::mutex m_share_mutex;
    std::mutex m_file_mutex;
};

namespace {

struct FetchConfig {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::optional<std::string> body;
    long max_redirections = 20;
    std::optional<long> connect_timeout_ms;
};

class Transfer;

// The response body the page reads in chunks.
class BodyResource : public fw::Resource {
  public:
    explicit BodyResource(std::shared_ptr<Transfer> t) : transfer(std::move(t)) {}
    void close() override;
    std::shared_ptr<Transfer> transfer;
};

// One request: its configuration, its response head and its body as it arrives.
class Transfer {
  public:
    Transfer(FetchConfig config, fw::Scopes scopes, std::shared_ptr<CookieJar> jar)
        : m_config(std::move(config)), m_scopes(std::move(scopes)), m_jar(std::move(jar)) {}

    // fetch_send: starts the transfer; `responder` is answered once the head is known.
    void send(std::shared_ptr<fw::Responder> responder, fw::AppHandle& app, std::shared_ptr<Transfer> self) {
        {
            std::lock_guard lock(m_mutex);
            if (m_started) {
                responder->reject("request already sent");
                return;
            }
            if (m_cancelled) {
                responder->reject(std::string(kCancelled));
                return;
            }
            m_started = true;
            m_head_waiter = std::move(responder);
        }
        m_app = &app;
        rt::spawn_blocking([self] { self->run(); });
    }

    // fetch_read_body: the next chunk followed by 0, or [1] at the end.
    void read(std::shared_ptr<fw::Responder> responder) {
        std::unique_lock lock(m_mutex);
        if (!m_chunks.empty()) {
            auto chunk = std::move(m_chunks.front());
            m_chunks.pop_front();
            m_queued -= chunk.size();
            lock.unlock();
            m_cv.notify_all();
            chunk.push_back(0);
            responder->resolve_bytes(std::move(chunk));
            return;
        }
        if (m_body_error) {
            std::string e = *m_body_error;
            lock.unlock();
            responder->reject(e);
            return;
        }
        if (m_done) {
            lock.unlock();
            responder->resolve_bytes({1});
            return;
        }
        if (m_read_waiter) {
            lock.unlock();
            responder->reject("a body read is already pending");
            return;
        }
        m_read_waiter = std::move(responder);
    }

    void cancel() {
        std::shared_ptr<fw::Responder> head, reader;
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
            head = std::move(m_head_waiter);
            reader = std::move(m_read_waiter);
        }
        m_cv.notify_all();
        if (head) head->reject(std::string(kCancelled));
        if (reader) reader->reject(std::string(kCancelled));
    }

    Json head_json(std::uint32_t body_rid) const {
        Json headers = Json::array();
        for (const auto& [k, v] : m_headers) headers.push_back(Json::array({k, v}));
        Json head = Json::object();
        head["status"] = m_status;
        head["statusText"] = m_status_text;
        head["url"] = m_final_url;
        head["headers"] = headers;
        head["rid"] = body_rid;
        return head;
    }

  private:
    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
        return static_cast<Transfer*>(user)->header_line(std::string_view(data, size * n)) ? size * n : 0;
    }
    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
        return static_cast<Transfer*>(user)->body_bytes(data, size * n) ? size * n : 0;
    }
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Transfer*>(user)->m_cancelled.load() ? 1 : 0;
    }

    bool header_line(std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.rfind("HTTP/", 0) == 0) {
            m_hop_headers.clear();
            auto sp = line.find(' ');
            m_hop_status =
                sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
            auto sp2 = sp == std::string_view::npos ? std::string_view::npos : line.find(' ', sp + 1);
            m_hop_reason = sp2 == std::string_view::npos ? std::string() : std::string(line.substr(sp2 + 1));
            return true;
        }
        if (!line.empty()) {
            auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string name(line.substr(0, colon));
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                    value.remove_prefix(1);
                m_hop_headers.emplace_back(std::move(name), std::string(value));
            }
            return true;
        }
        // The end of one response's head.
        if (m_hop_status >= 100 && m_hop_status < 200) return true;
        return head_complete();
    }

    bool head_complete() {
        m_redirect_to.reset();
        bool is_redirect = m_hop_status == 301 || m_hop_status == 302 || m_hop_status == 303 ||
                           m_hop_status == 307 || m_hop_status == 308;
        if (is_redirect && m_hops < m_config.max_redirections) {
            std::optional<std::string> location;
            for (const auto& [k, v] : m_hop_headers) {
                if (strcasecmp(k.c_str(), "location") == 0) location = v;
            }
            if (location) {
                CURLU* u = curl_url();
                curl_url_set(u, CURLUPART_URL, m_current_url.c_str(), 0);
                char* resolved = nullptr;
                if (curl_url_set(u, CURLUPART_URL, location->c_str(), 0) == CURLUE_OK &&
                    curl_url_get(u, CURLUPART_URL, &resolved, 0) == CURLUE_OK) {
                    m_redirect_to = resolved;
                    curl_free(resolved);
                }
                curl_url_cleanup(u);
                if (m_redirect_to) {
                    // Every hop must stay inside the window's scope.
                    if (auto ok = context::check_http_url(*m_redirect_to, m_scopes); !ok) {
                        m_fail_text = ok.error();
                        return false;
                    }
                    return true;  // this hop's body is dropped
                }
            }
        }
        std::shared_ptr<fw::Responder> waiter;
        {
            std::lock_guard lock(m_mutex);
            m_status = m_hop_status;
            m_status_text = m_hop_reason.empty() ? reason_phrase(m_hop_status) : m_hop_reason;
            m_headers = m_hop_headers;
            m_final_url = m_current_url;
            m_head_published = true;
            waiter = std::move(m_head_waiter);
        }
        if (waiter) publish_head(waiter);
        return true;
    }

    void publish_head(const std::shared_ptr<fw::Responder>& waiter);

    bool body_bytes(const char* data, std::size_t n) {
        if (m_redirect_to) return true;  // a redirect's own body
        std::shared_ptr<fw::Responder> reader;
        std::vector<std::uint8_t> chunk(data, data + n);
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [&] { return m_cancelled || m_queued < kMaxQueuedBody; });
            if (m_cancelled) return false;
            if (m_read_waiter) {
                reader = std::move(m_read_waiter);
            } else {
                m_queued += chunk.size();
                m_chunks.push_back(std::move(chunk));
            }
        }
        if (reader) {
            chunk.push_back(0);
            reader->resolve_bytes(std::move(chunk));
        }
        return true;
    }

    void finish(std::optional<std::string> error) {
        std::shared_ptr<fw::Responder> head, reader;
        {
            std::lock_guard lock(m_mutex);
            if (m_cancelled) error = std::string(kCancelled);
            if (!m_head_published) {
                head = std::move(m_head_waiter);
            } else if (error) {
                m_body_error = error;
            }
            m_done = true;
            if (m_chunks.empty()) reader = std::move(m_read_waiter);
        }
        if (head) head->reject(error ? *error : std::string("the server sent no response"));
        if (reader) {
            if (error) {
                reader->reject(*error);
            } else {
                reader->resolve_bytes({1});
            }
        }
    }

    void run() {
        CURL* h = curl_easy_init();
        if (!h) {
            finish(std::string("could not start the request"));
            return;
        }
        char error_buffer[CURL_ERROR_SIZE] = {0};
        m_current_url = m_config.url;
        std::string method = m_config.method;
        std::optional<std::string> body = m_config.body;
        std::optional<std::string> error;
        for (;;) {
            curl_easy_reset(h);
            error_buffer[0] = 0;
            curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
            curl_easy_setopt(h, CURLOPT_URL, m_current_url.c_str());
            curl_easy_setopt(h, CURLOPT_SHARE, m_jar->share());
            curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookies on, kept in the share
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
            curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
            // The page cannot switch off certificate checks or route through a proxy.
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
            curl_easy_setopt(h, CURLOPT_PROXY, "");
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#ifdef VISTREL_TEST_HOOKS
            if (const char* ca = std::getenv("VISTREL_TEST_CA_FILE")) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
#endif
            if (m_config.connect_timeout_ms)
                curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, *m_config.connect_timeout_ms);
            curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
            curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
            if (method == "HEAD") {
                curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
            } else if (method != "GET" || body) {
                curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
            }
            if (body) {
                curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
                curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            }
            struct curl_slist* header_list = nullptr;
            bool has_expect = false;
            for (const auto& [k, v] : m_config.headers) {
                std::string line = k + ": " + v;
                if (v.empty()) line = k + ";";
                header_list = curl_slist_append(header_list, line.c_str());
                if (strcasecmp(k.c_str(), "expect") == 0) has_expect = true;
            }
            if (!has_expect) header_list = curl_slist_append(header_list, "Expect:");
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);
            m_redirect_to.reset();
            m_fail_text.reset();
            CURLcode rc = curl_easy_perform(h);
            curl_slist_free_all(header_list);
            if (rc != CURLE_OK) {
                if (m_fail_text) {
                    error = m_fail_text;
                } else if (m_cancelled) {
                    error = std::string(kCancelled);
                } else {
                    error = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
                }
                break;
            }
            if (!m_redirect_to) break;
            ++m_hops;
            if (m_hop_status == 303 || ((m_hop_status == 301 || m_hop_status == 302) && method == "POST")) {
                if (method != "HEAD") method = "GET";
                body.reset();
            }
            m_current_url = *m_redirect_to;
        }
        m_jar->save(h);
        curl_easy_cleanup(h);
        finish(error);
    }

  public:
    std::weak_ptr<Transfer> m_self;
    std::uint32_t m_request_rid = 0;
    bool head_published() {
        std::lock_guard lock(m_mutex);
        return m_head_published;
    }

  private:
    FetchConfig m_config;
    fw::Scopes m_scopes;
    std::shared_ptr<CookieJar> m_jar;
    fw::AppHandle* m_app = nullptr;

    // The transfer thread's own state.
    std::string m_current_url;
    long m_hops = 0;
    long m_hop_status = 0;
    std::string m_hop_reason;
    Headers m_hop_headers;
    std::optional<std::string> m_redirect_to;
    std::optional<std::string> m_fail_text;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::atomic<bool> m_cancelled{false};
    bool m_started = false;
    bool m_head_published = false;
    long m_status = 0;
    std::string m_status_text;
    std::string m_final_url;
    Headers m_headers;
    std::shared_ptr<fw::Responder> m_head_waiter;
    std::shared_ptr<fw::Responder> m_read_waiter;
    std::deque<std::vector<std::uint8_t>> m_chunks;
    std::size_t m_queued = 0;
    bool m_done = false;
    std::optional<std::string> m_body_error;
};

void BodyResource::close() {
    if (transfer) transfer->cancel();
}

void Transfer::publish_head(const std::shared_ptr<fw::Responder>& waiter) {
    auto body = std::make_shared<BodyResource>(m_self.lock());
    std::uint32_t rid = m_app->resources().add(body);
    waiter->resolve(head_json(rid));
    // The request is done with once its head is out; the body resource keeps the transfer.
    if (m_request_rid) m_app->resources().close(m_request_rid);
}

class RequestResource : public fw::Resource {
  public:
    explicit RequestResource(std::shared_ptr<Transfer> t) : transfer(std::move(t)) {}
    void close() override {
        if (!transfer->head_published()) transfer->cancel();
    }
    std::shared_ptr<Transfer> transfer;
};

std::expected<FetchConfig, std::string> read_config(const Json& args) {
    const Json* config = json_find(args, "clientConfig");
    if (!config || !config->is_object()) return std::unexpected(missing_arg("fetch", "clientConfig"));
    FetchConfig c;
    if (auto method = string_arg(*config, "method")) {
        c.method = *method;
        for (auto& ch : c.method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    auto url = string_arg(*config, "url");
    if (!url)
        return std::unexpected(
            std::string("invalid args `clientConfig` for command `fetch`: missing field `url`"));
    c.url = *url;
    if (const Json* headers = json_find(*config, "headers"); headers && headers->is_array()) {
        for (const auto& pair : *headers) {
            if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
                const auto& name = pair[0].get_ref<const std::string&>();
                const auto& value = pair[1].get_ref<const std::string&>();
                // A header line must stay one line.
                if (name.find_first_of("\r\n:") != std::string::npos ||
                    value.find_first_of("\r\n") != std::string::npos)
                    return std::unexpected("invalid header `" + name + "`");
                c.headers.emplace_back(name, value);
            }
        }
    }
    if (const Json* data = json_find(*config, "data"); data && data->is_array()) {
        std::string bytes;
        bytes.reserve(data->size());
        for (const auto& b : *data) {
            if (!b.is_number_unsigned() && !b.is_number_integer())
                return std::unexpected(std::string("invalid request body"));
            auto v = b.get<std::int64_t>();
            if (v < 0 || v > 255) return std::unexpected(std::string("invalid request body"));
            bytes.push_back(static_cast<char>(v));
        }
        c.body = std::move(bytes);
    } else if (data && data->is_string()) {
        c.body = data->get<std::string>();
    }
    if (auto max = u64_arg(*config, "maxRedirections"))
        c.max_redirections = static_cast<long>(std::min<std::uint64_t>(*max, 100));
    if (auto timeout = u64_arg(*config, "connectTimeout")) c.connect_timeout_ms = static_cast<long>(*timeout);
    return c;
}

}  // namespace

HttpPlugin::HttpPlugin(std::optional<std::filesystem::path> cookie_file)
    : m_cookie_file(std::move(cookie_file)) {}
HttpPlugin::~HttpPlugin() = default;

void HttpPlugin::setup(fw::AppHandle&) {
    if (!m_cookie_file) {
        if (auto cache = xdg::app_cache_dir()) m_cookie_file = *cache / ".cookies";
    }
    m_jar = std::make_shared<CookieJar>(m_cookie_file);
}

bool HttpPlugin::handle(std::string_view command, fw::Invocation& inv, const fw::Scopes& scopes) {
    if (!m_jar) m_jar = std::make_shared<CookieJar>(m_cookie_file);
    const Json& args = args_of(inv);
    auto& resources = inv.app->resources();
    if (command == "fetch") {
        auto config = read_config(args);
        if (!config) {
            inv.responder->reject(config.error());
            return true;
        }
        if (auto ok = context::check_http_url(config->url, scopes); !ok) {
            inv.responder->reject(ok.error());
            return true;
        }
        auto transfer = std::make_shared<Transfer>(std::move(*config), scopes, m_jar);
        transfer->m_self = transfer;
        auto rid = resources.add(std::make_shared<RequestResource>(transfer));
        transfer->m_request_rid = rid;
        inv.responder->resolve(rid);
        return true;
    }
    auto rid = u64_arg(args, "rid");
    if (command == "fetch_send" || command == "fetch_cancel") {
        if (!rid) {
            inv.responder->reject(missing_arg(command, "rid"));
            return true;
        }
        auto request = resources.get<RequestResource>(static_cast<std::uint32_t>(*rid));
        if (!request) {
            // A request whose response already arrived has nothing left to cancel.
            if (command == "fetch_cancel") {
                inv.responder->resolve_null();
            } else {
                inv.responder->reject("invalid request id " + std::to_string(*rid));
            }
            return true;
        }
        if (command == "fetch_send") {
            request->transfer->send(inv.responder, *inv.app, request->transfer);
        } else {
            resources.close(static_cast<std::uint32_t>(*rid));
            inv.responder->resolve_null();
        }
        return true;
    }
    if (command == "fetch_read_body" || command == "fetch_cancel_body") {
        if (!rid) {
            inv.responder->reject(missing_arg(command, "rid"));
            return true;
        }
        auto body = resources.get<fw::Resource>(static_cast<std::uint32_t>(*rid));
        auto* typed = dynamic_cast<BodyResource*>(body.get());
        if (!typed) {
            inv.responder->reject("invalid response id " + std::to_string(*rid));
            return true;
        }
        if (command == "fetch_read_body") {
            typed->transfer->read(inv.responder);
        } else {
            resources.close(static_cast<std::uint32_t>(*rid));
            inv.responder->resolve_null();
        }
        return true;
    }
    return false;
}

std::unique_ptr<fw::Plugin> make_http_plugin() { return std::make_unique<HttpPlugin>(); }

}  // namespace vistrel::plugins
