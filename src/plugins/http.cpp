/*
 * Runs the page's HTTP requests in three steps: "fetch" reads and scope-checks a configuration and
 * registers a request resource, "fetch_send" starts a Transfer on a blocking worker thread, and
 * "fetch_read_body" pulls the answer's body one chunk at a time. A Transfer is shared by the
 * resource table and its worker. Its mutex guards the response head, the chunk queue and the two
 * parked responders: one waits for the head, one for a body read. When the head arrives, the
 * request resource is closed and a body resource takes over the transfer. Closing the request
 * before its head arrives, or closing the body at any time, cancels the worker.
 */
#include "plugins/http.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>

#include "app_context/permissions.hpp"
#include "common/http/client.hpp"
#include "common/test_hooks.hpp"
#include "common/try.hpp"
#include "common/xdg.hpp"
#include "framework/core/app_handle.hpp"
#include "framework/core/resources.hpp"
#include "framework/core/runtime.hpp"
#include "plugins/operations.hpp"
#include "plugins/plugins.hpp"

namespace vistrel::plugins {

namespace {

using http::Headers;

// Because the room check runs before a chunk is added, one chunk can push the total past the
// bound. For example, 4 MiB minus 1 byte queued still admits a 16 KiB chunk.
constexpr std::size_t max_queued_body = 4 * 1024 * 1024;  // mutate: skip (a step more serves the same)
// Shared by send, cancel, finish and run, so the page sees one message whatever stopped the
// transfer.
constexpr std::string_view cancelled_text = "Request cancelled";

// The request as read_config builds it; fields the page leaves out keep these defaults.
struct FetchConfig {
    std::string method = "GET";
    std::string url;  // as our parser serializes it
    Headers headers;
    // An empty optional sends no body, but an empty vector still attaches an empty one.
    std::optional<std::vector<std::uint8_t>> body;
    // read_config caps this at 100 before it reaches the client settings.
    long max_redirections = 20;
    std::optional<long> connect_timeout_ms;
};

// Declared ahead because BodyResource holds a pointer to it.
class Transfer;

// The response body the page reads in chunks.
class BodyResource : public fw::Resource {
  public:
    // Its shared pointer keeps the Transfer alive after the request resource is closed.
    explicit BodyResource(std::shared_ptr<Transfer> t) : transfer(std::move(t)) {}
    // Defined after Transfer, since it calls cancel().
    void close() override;
    std::shared_ptr<Transfer> transfer;
};

// One request: its configuration, its response head and its body as it arrives.
class Transfer : public http::Receiver {
  public:
    // Only stores its arguments; nothing runs until send(). The cookie jar is the plugin's, shared
    // by every request.
    Transfer(FetchConfig config, fw::Scopes scopes, std::shared_ptr<http::CookieJar> jar)
        : m_config(std::move(config)), m_scopes(std::move(scopes)), m_jar(std::move(jar)) {}

    // fetch_send: starts the transfer; `responder` is answered once the head is known.
    void send(std::shared_ptr<fw::Responder> responder, fw::AppHandle& app,
              const std::shared_ptr<Transfer>& self) {
        {
            // Both flags are tested under the lock, so a second send, or a send after cancel, is
            // answered at once and never starts a second worker.
            std::lock_guard lock(m_mutex);
            if (m_started) {
                responder->reject("request already sent");
                return;
            }
            if (m_cancelled) {
                responder->reject(std::string(cancelled_text));
                return;
            }
            m_started = true;
            // Parked before the worker starts, so head() always finds it.
            m_head_waiter = std::move(responder);
        }
        // Set before the worker is spawned; publish_head, which reads it, only runs on that
        // worker.
        m_app = &app;
        // The lambda's copy of `self` keeps the Transfer alive for the whole run, even if both
        // resources are closed.
        fw::spawn_blocking([self] { self->run(); });
    }

    // fetch_read_body: the next chunk followed by 0, or [1] at the end.
    void read(std::shared_ptr<fw::Responder> responder) {
        std::unique_lock lock(m_mutex);
        // Queued chunks go out before any error or end mark, so a failed transfer still delivers
        // what arrived first.
        if (!m_chunks.empty()) {
            auto chunk = std::move(m_chunks.front());
            m_chunks.pop_front();
            m_queued -= chunk.size();
            lock.unlock();
            // Freeing queue room wakes a body() call that may be blocked on the bound.
            m_cv.notify_all();
            // A trailing 0 marks a data chunk and the single byte 1 marks the end. A 3-byte chunk
            // goes out as 4 bytes ending in 0.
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
        // Only one read may be parked at a time.
        if (m_read_waiter) {
            lock.unlock();
            responder->reject("a body read is already pending");
            return;
        }
        // Parked until body() hands it a chunk or finish() answers it.
        m_read_waiter = std::move(responder);
    }

    // The flag makes body() return false and is what the client polls through cancelled(). The
    // notify wakes a body() blocked on a full queue. Responders are taken under the lock and
    // answered outside it.
    void cancel() {
        std::shared_ptr<fw::Responder> head, reader;
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
            head = std::move(m_head_waiter);
            reader = std::move(m_read_waiter);  // mutate: skip (the transfer's end answers it soon after)
        }
        m_cv.notify_all();
        if (head) head->reject(std::string(cancelled_text));
        if (reader) reader->reject(std::string(cancelled_text));
    }

    // Headers go out as [name, value] pairs, which keeps repeated names in order; `rid` names the
    // body resource to read from.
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

    // The answer's head, from the transfer thread.
    bool head(const http::Head& head) override {
        std::shared_ptr<fw::Responder> waiter;
        {
            std::lock_guard lock(m_mutex);
            m_status = head.status;
            // An empty reason phrase is replaced by the standard phrase for the status.
            m_status_text = head.reason.empty() ? std::string(http::reason_phrase(head.status)) : head.reason;
            m_headers = head.headers;
            m_final_url = head.url;
            // Set even when no one waits: finish() and RequestResource::close use it to tell a
            // request that has its head from one that has not.
            m_head_published = true;
            waiter = std::move(m_head_waiter);
        }
        // Published outside the lock, since it touches the resource table and answers the page.
        if (waiter) publish_head(waiter);
        return true;
    }

    // Copies the bytes before locking, because the view is only valid for this call.
    bool body(std::string_view bytes) override {
        std::shared_ptr<fw::Responder> reader;
        std::vector<std::uint8_t> chunk(bytes.begin(), bytes.end());
        {
            std::unique_lock lock(m_mutex);
            // Room below the bound; a byte more held would serve the same.
            auto room = [&] { return m_queued < max_queued_body; };  // mutate: skip (said above)
            // Blocks the worker while max_queued_body or more bytes sit unread, until read()
            // drains the queue or cancel() wakes it.
            m_cv.wait(lock, [&] { return m_cancelled || room(); });
            if (m_cancelled) return false;
            // With no reader parked, the chunk is queued and its bytes are counted in m_queued.
            if (!m_read_waiter) {
                m_queued += chunk.size();
                m_chunks.push_back(std::move(chunk));
                return true;
            }
            reader = std::move(m_read_waiter);
        }
        // A reader waits: the chunk goes straight to it.
        chunk.push_back(0);
        reader->resolve_bytes(std::move(chunk));
        return true;
    }

    // Atomic, so the client can poll it without taking the mutex.
    bool cancelled() const override { return m_cancelled.load(); }

  private:
    void publish_head(const std::shared_ptr<fw::Responder>& waiter);

    // Called once at the end of run(), after success, failure or cancel.
    void finish(std::optional<std::string> error) {
        std::shared_ptr<fw::Responder> head, reader;
        {
            std::lock_guard lock(m_mutex);
            // Cancellation overrides any other outcome.
            if (m_cancelled) error = std::string(cancelled_text);
            // Before the head, the outcome goes to the head waiter. After it, only an error is
            // kept for readers; a clean end is shown by m_done.
            if (!m_head_published) {
                head = std::move(m_head_waiter);
            } else if (error) {
                m_body_error = error;
            }
            m_done = true;
            // A reader is parked only while the queue is empty, because read() serves queued
            // chunks first.
            if (m_chunks.empty()) reader = std::move(m_read_waiter);
        }
        // No error and no head means the client returned without any answer.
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
        http::Settings settings;
        // Only http and https may be fetched or redirected to.
        settings.schemes = {"http", "https"};
        // The page cannot switch off certificate checks or route through a proxy.
        settings.system_proxy = false;
        // A CA file comes only from the test hooks.
        settings.ca_file = test_hooks()->ca_file().value_or("");
        settings.max_redirects = m_config.max_redirections;
        settings.redirect_limit = http::RedirectLimit::Deliver;
        settings.connect_timeout_ms = m_config.connect_timeout_ms;
        settings.decode_content = true;
        settings.cookies = m_jar;
        // Every hop must stay inside the window's scope.
        settings.allow = [this](const url::Url& u) {
            return context::check_http_url(u.serialize(), m_scopes);
        };
        auto client = http::Client::create(std::move(settings));
        // A client that cannot be built is still reported through finish(), so the parked head
        // waiter is answered.
        if (!client) {
            finish(client.error());
            return;
        }
        http::Request request;
        request.method = m_config.method;
        request.url = m_config.url;
        request.headers = m_config.headers;
        // The view points into m_config, which lives as long as the Transfer and so outlasts the
        // send.
        if (m_config.body)
            request.body =
                std::string_view(reinterpret_cast<const char*>(m_config.body->data()), m_config.body->size());
        // Blocks until the transfer ends; head() and body() run inside this call.
        auto sent = client->send(request, *this);
        std::optional<std::string> error;
        // Checked first, so a transfer cut short by cancel reads as cancelled rather than as a
        // network error.
        if (m_cancelled) {
            error = std::string(cancelled_text);
        } else if (!sent) {
            error = sent.error();
        }
        finish(error);
    }

  public:
    // Weak, so the Transfer does not own itself; publish_head locks it to give the body resource a
    // strong pointer.
    std::weak_ptr<Transfer> m_self;
    // Zero until "fetch" registers the request; publish_head then has nothing to close.
    std::uint32_t m_request_rid = 0;
    bool head_published() {
        std::lock_guard lock(m_mutex);
        return m_head_published;
    }

  private:
    FetchConfig m_config;
    fw::Scopes m_scopes;
    std::shared_ptr<http::CookieJar> m_jar;
    fw::AppHandle* m_app = nullptr;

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
    // Bytes currently held in m_chunks, compared against max_queued_body.
    std::size_t m_queued = 0;
    bool m_done = false;
    // Set only when an error ends a transfer whose head was already published.
    std::optional<std::string> m_body_error;
};

// Cancelling a finished transfer only sets the flag, because no responders are parked after
// m_done.
void BodyResource::close() {
    if (transfer) transfer->cancel();
}

void Transfer::publish_head(const std::shared_ptr<fw::Responder>& waiter) {
    // lock() succeeds here because the worker lambda holds a strong pointer.
    auto body = std::make_shared<BodyResource>(m_self.lock());
    std::uint32_t rid = m_app->resources().add(body);
    // Resolving comes first, and the request is closed afterwards. Its close() sees the head as
    // published and leaves the transfer running.
    waiter->resolve(head_json(rid));
    // The request is done with once its head is out; the body resource keeps the transfer.
    if (m_request_rid) m_app->resources().close(m_request_rid);
}

// Held from "fetch" until the head arrives; closing it before then cancels the transfer.
class RequestResource : public fw::Resource {
  public:
    explicit RequestResource(std::shared_ptr<Transfer> t) : transfer(std::move(t)) {}
    void close() override {
        if (!transfer->head_published()) transfer->cancel();
    }
    std::shared_ptr<Transfer> transfer;
};

std::expected<FetchConfig, std::string> read_config(const Json& config) {
    FetchConfig c;
    if (auto method = string_arg(config, "method")) {
        c.method = *method;
        // The method is uppercased, so "post" is sent as "POST".
        for (auto& ch : c.method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    auto url = string_arg(config, "url");
    if (!url)
        return std::unexpected(
            std::string("invalid args `clientConfig` for command `fetch`: missing field `url`"));
    c.url = *url;
    // Entries that are not a pair of two strings are skipped; a bad character in a valid pair
    // rejects the whole config.
    if (const Json* headers = json_find(config, "headers"); headers && headers->is_array()) {
        for (const auto& pair : *headers) {
            if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
                const auto& name = pair[0].get_ref<const std::string&>();
                const auto& value = pair[1].get_ref<const std::string&>();
                // A header line must stay one line.
                if (name.find_first_of("\r\n:") != std::string::npos ||
                    value.find_first_of("\r\n") != std::string::npos)
                    return std::unexpected("invalid header `" + name + "`");
                // Kept in the order given, repeats included.
                c.headers.emplace_back(name, value);
            }
        }
    }
    // The older form of a body: the bytes as a JSON array of numbers (or a text).
    if (const Json* data = json_find(config, "data"); data && data->is_array()) {
        // Each element must be an integer from 0 to 255; a single 256 or -1 rejects the whole
        // config.
        std::vector<std::uint8_t> bytes;
        bytes.reserve(data->size());
        for (const auto& b : *data) {
            if (!b.is_number_unsigned() && !b.is_number_integer())
                return std::unexpected(std::string("invalid request body"));
            auto v = b.get<std::int64_t>();
            if (v < 0 || v > 255) return std::unexpected(std::string("invalid request body"));
            bytes.push_back(static_cast<std::uint8_t>(v));
        }
        c.body = std::move(bytes);
    } else if (data && data->is_string()) {
        const auto& text = data->get_ref<const std::string&>();
        c.body = std::vector<std::uint8_t>(text.begin(), text.end());
    }
    if (auto max = u64_arg(config, "maxRedirections"))
        c.max_redirections = static_cast<long>(std::min<std::uint64_t>(*max, 100));
    if (auto timeout = u64_arg(config, "connectTimeout")) c.connect_timeout_ms = static_cast<long>(*timeout);
    return c;
}

// "fetch" takes its configuration as JSON arguments {clientConfig}, or its body as the raw
// request body with the configuration (JSON, without "data") in the header config_header.
std::expected<FetchConfig, std::string> read_fetch(fw::Invocation& inv, const Json& client_config) {
    // With a raw payload, the configuration is read from the config_header header. A missing
    // header is parsed as empty text.
    if (fw::RawBody* raw = std::get_if<fw::RawBody>(&inv.payload)) {
        const std::string* header = inv.header(HttpPlugin::config_header);
        auto config = parse_json(header ? std::string_view(*header) : std::string_view());
        if (!config || !config->is_object()) return std::unexpected(missing_arg("fetch", "clientConfig"));
        auto c = TRY(read_config(*config));
        // A non-empty raw body replaces any "data" in the header config; an empty one leaves that
        // config's body as it was.
        if (!raw->empty()) c.body = std::move(*raw);
        return c;
    }
    // With JSON arguments, clientConfig must be an object.
    if (!client_config.is_object()) return std::unexpected(missing_arg("fetch", "clientConfig"));
    return read_config(client_config);
}

struct Fetch {
    static constexpr std::string_view name = "fetch";
    Json client_config;  // null when the request body is raw (the configuration is then a header)
    static constexpr auto args() { return std::tuple{op_arg("clientConfig", &Fetch::client_config)}; }
};

// An operation on a request made by "fetch" (N is fetch_send or fetch_cancel) or on the body of
// its answer (fetch_read_body, fetch_cancel_body).
template <OpName N>
struct OnRequest {
    static constexpr std::string_view name = N.view();
    std::optional<std::uint64_t> rid;
    static constexpr auto args() { return std::tuple{op_arg("rid", &OnRequest::rid)}; }
};

using FetchSend = OnRequest<"fetch_send">;
using FetchCancel = OnRequest<"fetch_cancel">;
using FetchReadBody = OnRequest<"fetch_read_body">;
using FetchCancelBody = OnRequest<"fetch_cancel_body">;

using HttpOperations = Operations<Fetch, FetchSend, FetchCancel, FetchReadBody, FetchCancelBody>;

// Binds a body on the resource `rid` names; a call without one is refused.
template <class Op, class F>
void bind_on_rid(HttpOperations& ops, F body) {
    ops.bind<Op>([body = std::move(body)](fw::Invocation& inv, const Op& a) {
        if (!a.rid) return inv.responder->reject(missing_arg(Op::name, "rid"));
        // The 64-bit value is passed as well, so error messages quote the id as the page sent it.
        body(inv, static_cast<std::uint32_t>(*a.rid), *a.rid);
    });
}

// The bodies that work on a request or a response body; "fetch" is the plugin's own.
void bind_transfers(HttpOperations& ops) {
    bind_on_rid<FetchSend>(ops, [](fw::Invocation& inv, std::uint32_t rid, std::uint64_t asked) {
        // Only a RequestResource matches. After the head it is closed, so a repeat send gets
        // "invalid request id".
        auto request = inv.app->resources().get<RequestResource>(rid);
        if (!request) return inv.responder->reject("invalid request id " + std::to_string(asked));
        request->transfer->send(inv.responder, *inv.app, request->transfer);
    });
    bind_on_rid<FetchCancel>(ops, [](fw::Invocation& inv, std::uint32_t rid, std::uint64_t) {
        // A request whose response already arrived has nothing left to cancel.
        if (inv.app->resources().get<RequestResource>(rid)) inv.app->resources().close(rid);
        inv.responder->resolve_null();
    });
    // The body of an answer, or nullptr after refusing the call.
    const auto body_of = [](fw::Invocation& inv, std::uint32_t rid, std::uint64_t asked) -> BodyResource* {
        auto body = inv.app->resources().get<fw::Resource>(rid);
        // Any resource that is not a BodyResource is refused.
        auto* typed = dynamic_cast<BodyResource*>(body.get());
        if (!typed) inv.responder->reject("invalid response id " + std::to_string(asked));
        return typed;
    };
    bind_on_rid<FetchReadBody>(ops, [body_of](fw::Invocation& inv, std::uint32_t rid, std::uint64_t asked) {
        if (BodyResource* body = body_of(inv, rid, asked)) body->transfer->read(inv.responder);
    });
    bind_on_rid<FetchCancelBody>(ops, [body_of](fw::Invocation& inv, std::uint32_t rid, std::uint64_t asked) {
        if (!body_of(inv, rid, asked)) return;
        // Closing runs BodyResource::close, which cancels the transfer.
        inv.app->resources().close(rid);
        inv.responder->resolve_null();
    });
}

}  // namespace

struct HttpPlugin::Table : HttpOperations {};

HttpPlugin::HttpPlugin(std::optional<std::filesystem::path> cookie_file)
    : m_cookie_file(std::move(cookie_file)), m_operations(std::make_unique<Table>()) {
    // Runs on the invocation's thread; no network traffic happens until fetch_send.
    m_operations->bind<Fetch>([this](fw::Invocation& inv, const Fetch& a, const fw::Scopes& scopes) {
        auto config = read_fetch(inv, a.client_config);
        if (!config) return inv.responder->reject(config.error());
        // The scope is checked on the address as it will be sent: our parser's serialization,
        // which the HTTP library must read the same way (see http::checked_url).
        if (auto parsed = url::parse(config->url)) config->url = parsed->serialize();
        if (auto ok = context::check_http_url(config->url, scopes); !ok)
            return inv.responder->reject(ok.error());
        if (auto checked = http::checked_url(config->url); !checked)
            return inv.responder->reject(checked.error());
        // The window's scopes are copied into the Transfer so that each redirect is checked
        // against them.
        auto transfer = std::make_shared<Transfer>(std::move(*config), scopes, m_jar);
        // Set before the request resource exists, so it is in place before any send.
        transfer->m_self = transfer;
        auto rid = inv.app->resources().add(std::make_shared<RequestResource>(transfer));
        // Recorded so that publish_head can close the request once its head is out.
        transfer->m_request_rid = rid;
        inv.responder->resolve(rid);
    });
    bind_transfers(*m_operations);
}

HttpPlugin::~HttpPlugin() = default;

void HttpPlugin::setup(fw::AppHandle&) {
    if (!m_cookie_file) {
        // With no cache folder, the path stays unset and the jar is built from nullopt.
        if (auto cache = xdg::app_cache_dir()) m_cookie_file = *cache / ".cookies";
    }
    m_jar = std::make_shared<http::CookieJar>(m_cookie_file);
}

bool HttpPlugin::handle(std::string_view command, fw::Invocation& inv, const fw::Scopes& scopes) {
    // Builds the jar if setup() never ran, without the cache-folder default.
    if (!m_jar) m_jar = std::make_shared<http::CookieJar>(m_cookie_file);
    return m_operations->handle(command, inv, scopes);
}

std::span<const std::string_view> HttpPlugin::operations() const { return Table::names; }

std::unique_ptr<fw::Plugin> make_http_plugin() { return std::make_unique<HttpPlugin>(); }

}  // namespace vistrel::plugins
