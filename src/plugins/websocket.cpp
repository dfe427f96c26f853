// "websocket": websocket connections for the page (the live event stream, workflow streams, chat
// relays) with the page's own headers and subprotocols; incoming messages reach the page through
// an ordered callback channel. libsoup runs on a GLib main loop of this plugin's own, so no
// network work ever touches the GTK thread.
//
// Connections are kept alive with pings, and one that stops answering (sleep, a changed network,
// a peer that hung) is closed with a close event the page sees, code 1006, so the page can
// connect again instead of waiting forever on a dead socket.
#include "plugins/websocket.hpp"

#include <libsoup/soup.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "common/log.hpp"
#include "common/test_hooks.hpp"
#include "common/url.hpp"
#include "framework/core/app_handle.hpp"
#include "framework/core/events.hpp"
#include "framework/core/plugin.hpp"
#include "plugins/operations.hpp"
#include "plugins/plugins.hpp"

namespace vistrel::plugins {

class WebsocketPlugin;

namespace {

constexpr gint64 max_incoming_message = 64 * 1024 * 1024;
constexpr std::string_view log_target = "merovant_vistrel_lib::websocket";

struct Connection {
    std::uint32_t id = 0;
    std::uint64_t channel = 0;
    fw::AppHandle* app = nullptr;
    SoupWebsocketConnection* socket = nullptr;
    gint64 last_heard = 0;     // monotonic µs: the last message or pong from the peer
    GSource* watch = nullptr;  // the timer that looks for silence (attached to the loop's context)
    WebsocketPlugin* plugin = nullptr;
};

// The address as our URL parser reads it, as a GUri, once GLib was seen to read the same scheme,
// host and port from the parser's serialization: the connection goes where the page's address
// says, whatever way another parser might split it.
std::expected<GUri*, std::string> checked_uri(const std::string& text) {
    auto parsed = url::parse(text);
    if (!parsed || !parsed->host) return std::unexpected("invalid websocket address: " + text);
    const std::string serialized = parsed->serialize();
    GUri* uri = g_uri_parse(serialized.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    std::string host = *parsed->host;
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    const int our_port = parsed->port ? *parsed->port : url::default_port(parsed->scheme).value_or(-1);
    const int their_port = uri ? g_uri_get_port(uri) : -1;
    const bool same =
        uri != nullptr && g_uri_get_scheme(uri) == parsed->scheme && g_uri_get_host(uri) != nullptr &&
        host == g_uri_get_host(uri) &&
        (their_port == -1 ? url::default_port(parsed->scheme).value_or(-1) : their_port) == our_port;
    if (!same) {
        if (uri) g_uri_unref(uri);
        return std::unexpected("the websocket address `" + text +
                               "` is read differently by the network library");
    }
    return uri;
}

}  // namespace

// The plugin's main loop, shared with its thread: a thread that never got its loop running is
// let go at the end and must not find the plugin gone.
struct LoopState {
    std::mutex mutex;
    std::condition_variable ready_cv;
    GMainContext* context = nullptr;  // set while the loop can take work
    bool abandoned = false;           // the plugin ended before that
    // Loop thread only.
    GMainLoop* loop = nullptr;
    SoupSession* session = nullptr;
};

struct Connect {
    static constexpr std::string_view name = "connect";
    std::optional<std::string> url;
    Json on_message;  // the channel the messages go to
    Json config;      // {headers: [[name, value], …]}
    static constexpr auto args() {
        return std::tuple{op_arg("url", &Connect::url), op_arg("onMessage", &Connect::on_message),
                          op_arg("config", &Connect::config)};
    }
};

struct Send {
    static constexpr std::string_view name = "send";
    std::optional<std::uint64_t> id;
    Json message;  // {type, data}
    static constexpr auto args() {
        return std::tuple{op_arg("id", &Send::id), op_arg("message", &Send::message)};
    }
};

using WebsocketOperations = Operations<Connect, Send>;

class WebsocketPlugin : public OperationsPlugin<WebsocketOperations> {
  public:
    explicit WebsocketPlugin(WebsocketTimings timings)
        : m_timings(timings), m_state(std::make_shared<LoopState>()) {
        bind_operations();
        m_thread = std::thread([state = m_state] { loop(state); });
        // The start waits here on the GTK thread: a loop thread stuck in the libraries' one-time
        // setup must not keep the window from coming. Until the loop runs, connections fail.
        std::unique_lock lock(m_state->mutex);
        if (!m_state->ready_cv.wait_for(lock, timings.start_limit,
                                        [&] { return m_state->context != nullptr; }))
            log_error(log_target, "websocket: the connection loop did not start within " +
                                      std::to_string(timings.start_limit.count()) +
                                      " ms; connections fail until it does");
    }
    ~WebsocketPlugin() override {
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->context) {
                m_state->abandoned = true;
                m_thread.detach();
                return;
            }
        }
        (void)run_on_loop([this] {
            for (auto& [id, c] : m_connections) {
                stop_watch(*c);
                if (c->socket) {
                    g_signal_handlers_disconnect_by_data(c->socket, c.get());
                    g_object_unref(c->socket);
                }
            }
            m_connections.clear();
            g_main_loop_quit(m_state->loop);
        });
        m_thread.join();
    }

    std::string_view name() const override { return "websocket"; }

  private:
    void bind_operations() {
        m_operations.bind<Connect>([this](fw::Invocation& inv, const Connect& a) {
            auto responder = inv.responder;
            if (!loop_context()) return responder->reject(std::string(not_running));
            auto channel = fw::channel_id_of(a.on_message);
            if (!a.url) return responder->reject(missing_arg("connect", "url"));
            if (!channel) return responder->reject(missing_arg("connect", "onMessage"));
            std::vector<std::pair<std::string, std::string>> headers;
            if (const Json* list = json_find(a.config, "headers"); list && list->is_array()) {
                for (const auto& h : *list) {
                    if (h.is_array() && h.size() == 2 && h[0].is_string() && h[1].is_string()) {
                        headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
                    }
                }
            }
            if (!run_on_loop([this, url = *a.url, headers, channel = *channel, app = inv.app, responder] {
                    connect(url, headers, channel, app, responder);
                }))
                responder->reject(std::string(not_running));
        });
        m_operations.bind<Send>([this](fw::Invocation& inv, const Send& a) {
            auto responder = inv.responder;
            if (!loop_context()) return responder->reject(std::string(not_running));
            if (!a.id) return responder->reject(missing_arg("send", "id"));
            if (!a.message.is_object()) return responder->reject(missing_arg("send", "message"));
            if (!run_on_loop([this, id = static_cast<std::uint32_t>(*a.id), message = a.message, responder] {
                    send(id, message, responder);
                }))
                responder->reject(std::string(not_running));
        });
    }

    static void loop(const std::shared_ptr<LoopState>& state) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        state->loop = g_main_loop_new(context, FALSE);
        state->session = soup_session_new();
        if (auto ca = test_hooks()->ca_file()) {
            if (GTlsDatabase* db = g_tls_file_database_new(ca->c_str(), nullptr)) {
                soup_session_set_tls_database(state->session, db);
                g_object_unref(db);
            }
        }
        bool run = false;
        {
            std::lock_guard lock(state->mutex);
            if (!state->abandoned) {
                state->context = context;
                run = true;
            }
        }
        state->ready_cv.notify_all();
        if (run) g_main_loop_run(state->loop);
        {
            // No work is handed over from here on; a hand-over under way holds the context itself.
            std::lock_guard lock(state->mutex);
            state->context = nullptr;  // mutate: skip (the plugin's end is the last hand-over)
        }
        g_object_unref(state->session);
        g_main_loop_unref(state->loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    GMainContext* loop_context() {
        std::lock_guard lock(m_state->mutex);
        return m_state->context;
    }

    // Hands work to the loop; false, and the work dropped, before the loop runs or once it has
    // ended. The context is held through the hand-over: the loop thread lets go of it as it ends,
    // which it may do the moment it has run the work (the plugin's end), while the hand-over still
    // has the context's lock to take.
    bool run_on_loop(std::function<void()> fn) {
        GMainContext* context = nullptr;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->context) context = g_main_context_ref(m_state->context);
        }
        if (!context) return false;  // mutate: skip (the callers look at the loop first, on this thread)
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(fn)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_main_context_unref(context);
        return true;
    }

    struct Pending {
        WebsocketPlugin* self;
        std::shared_ptr<Connection> connection;
        std::shared_ptr<fw::Responder> responder;
    };

    void connect(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                 std::uint64_t channel, fw::AppHandle* app, std::shared_ptr<fw::Responder> responder) {
        auto uri = checked_uri(url);
        if (!uri) return responder->reject(uri.error());
        SoupMessage* msg = soup_message_new_from_uri("GET", *uri);
        g_uri_unref(*uri);
        if (!msg) return responder->reject("invalid websocket address: " + url);
        std::vector<std::string> protocols;
        SoupMessageHeaders* request_headers = soup_message_get_request_headers(msg);
        for (const auto& [name, value] : headers) {
            if (g_ascii_strcasecmp(name.c_str(), "Sec-WebSocket-Protocol") == 0) {
                // Subprotocols are offered through the handshake's own list.
                std::size_t start = 0;
                while (start <= value.size()) {
                    auto comma = value.find(',', start);
                    std::string p =
                        value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                    p.erase(0, p.find_first_not_of(" \t"));
                    p.erase(p.find_last_not_of(" \t") + 1);
                    if (!p.empty()) protocols.push_back(p);
                    if (comma == std::string::npos) break;
                    start = comma + 1;
                }
                continue;
            }
            if (name.find_first_of("\r\n:") != std::string::npos ||
                value.find_first_of("\r\n") != std::string::npos) {
                g_object_unref(msg);
                return responder->reject("invalid header `" + name + "`");
            }
            soup_message_headers_replace(request_headers, name.c_str(), value.c_str());
        }
        std::vector<char*> protocol_list;
        protocol_list.reserve(protocols.size() + 1);
        for (auto& p : protocols) protocol_list.push_back(p.data());
        protocol_list.push_back(nullptr);
        auto connection = std::make_shared<Connection>();
        connection->id = m_next_id++;
        connection->channel = channel;
        connection->app = app;
        auto* pending = new Pending{this, connection, std::move(responder)};
        soup_session_websocket_connect_async(
            m_state->session, msg, nullptr, protocols.empty() ? nullptr : protocol_list.data(),
            G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                GError* error = nullptr;
                SoupWebsocketConnection* socket =
                    soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
                if (!socket) {
                    std::string text = error ? error->message : "websocket connection failed";
                    if (error) g_error_free(error);
                    p->responder->reject(text);
                    return;
                }
                p->self->opened(p->connection, socket);
                p->responder->resolve(p->connection->id);
            },
            pending);
        g_object_unref(msg);
    }

    void opened(const std::shared_ptr<Connection>& c, SoupWebsocketConnection* socket) {
        c->socket = socket;
        c->plugin = this;
        c->last_heard = g_get_monotonic_time();
        soup_websocket_connection_set_max_incoming_payload_size(socket, max_incoming_message);
        // libsoup sends the pings; whether anything comes back is watched here.
        const auto ping_seconds =
            std::chrono::duration_cast<std::chrono::seconds>(m_timings.keepalive).count();
        soup_websocket_connection_set_keepalive_interval(
            socket, static_cast<guint>(std::max<long long>(1, ping_seconds)));
        m_connections[c->id] = c;
        g_signal_connect(socket, "message", G_CALLBACK(&WebsocketPlugin::on_message), c.get());
        g_signal_connect(socket, "pong", G_CALLBACK(&WebsocketPlugin::on_pong), c.get());
        g_signal_connect(socket, "closed", G_CALLBACK(&WebsocketPlugin::on_closed), c.get());
        // Looked at a few times per limit, so a dead peer is noticed soon after the limit passes.
        const auto check_ms = std::max<long long>(100, m_timings.dead_after.count() / 4);
        GSource* timer = g_timeout_source_new(static_cast<guint>(check_ms));
        g_source_set_callback(timer, &WebsocketPlugin::on_watch, c.get(), nullptr);
        g_source_attach(timer, loop_context());
        c->watch = timer;
    }

    // Stops a connection's silence watch. By its source, not its id: an id is looked up in the
    // default context (the GTK thread's), not the loop's, and the watch would run on.
    static void stop_watch(Connection& c) {
        if (!c.watch) return;
        g_source_destroy(c.watch);
        g_source_unref(c.watch);
        c.watch = nullptr;
    }

    static void on_pong(SoupWebsocketConnection*, GBytes*, gpointer data) {
        static_cast<Connection*>(data)->last_heard = g_get_monotonic_time();
    }

    static gboolean on_watch(gpointer data) {
        auto* c = static_cast<Connection*>(data);
        const gint64 silent_us = g_get_monotonic_time() - c->last_heard;
        if (silent_us <
            std::chrono::duration_cast<std::chrono::microseconds>(c->plugin->m_timings.dead_after).count())
            return G_SOURCE_CONTINUE;
        stop_watch(*c);  // mutate: skip (the REMOVE below ends it too; this lets go of our hold)
        c->plugin->drop_dead(c->id);
        return G_SOURCE_REMOVE;
    }

    // The peer stopped answering: the page hears the connection is gone, and the socket is let go
    // without waiting for a closing handshake that will never come.
    void drop_dead(std::uint32_t id) {
        auto it = m_connections.find(id);
        if (it == m_connections.end()) return;
        std::shared_ptr<Connection> c = it->second;
        m_connections.erase(it);
        g_signal_handlers_disconnect_by_data(c->socket, c.get());
        if (GIOStream* stream = soup_websocket_connection_get_io_stream(c->socket))
            g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(c->socket);  // mutate: skip (the peer saw the close above; this frees the object)
        c->socket = nullptr;
        Json close_data = Json::object();
        close_data["code"] = 1006;
        close_data["reason"] = std::string(stopped_answering);
        Json message = Json::object();
        message["type"] = "Close";
        message["data"] = close_data;
        c->app->send_to_channel(c->channel, message);
    }

    static void on_message(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
        auto* c = static_cast<Connection*>(data);
        c->last_heard = g_get_monotonic_time();
        gsize size = 0;
        const auto* raw = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
        Json message = Json::object();
        if (type == SOUP_WEBSOCKET_DATA_TEXT) {
            message["type"] = "Text";
            message["data"] = std::string(reinterpret_cast<const char*>(raw), size);
        } else {
            message["type"] = "Binary";
            message["data"] = std::vector<std::uint8_t>(raw, raw + size);
        }
        c->app->send_to_channel(c->channel, message);
    }

    static void on_closed(SoupWebsocketConnection* s, gpointer data) {
        auto* c = static_cast<Connection*>(data);
        stop_watch(*c);
        const char* reason = soup_websocket_connection_get_close_data(s);
        Json close_data = Json::object();
        close_data["code"] = soup_websocket_connection_get_close_code(s);
        close_data["reason"] = reason ? reason : "";
        Json message = Json::object();
        message["type"] = "Close";
        message["data"] = close_data;
        c->app->send_to_channel(c->channel, message);
    }

    void send(std::uint32_t id, const Json& message, const std::shared_ptr<fw::Responder>& responder) {
        auto it = m_connections.find(id);
        if (it == m_connections.end() || !it->second->socket)
            return responder->reject("connection not found");
        SoupWebsocketConnection* socket = it->second->socket;
        if (soup_websocket_connection_get_state(socket) != SOUP_WEBSOCKET_STATE_OPEN) {
            return responder->reject("the connection is closed");
        }
        auto type = string_arg(message, "type").value_or("");
        const Json* data = json_find(message, "data");
        if (type == "Text" && data && data->is_string()) {
            soup_websocket_connection_send_text(socket, data->get_ref<const std::string&>().c_str());
        } else if (type == "Binary" && data && data->is_array()) {
            std::vector<std::uint8_t> bytes;
            for (const auto& b : *data) bytes.push_back(b.is_number() ? b.get<std::uint8_t>() : 0);
            soup_websocket_connection_send_binary(socket, bytes.data(), bytes.size());
        } else if (type == "Close") {
            gushort code = 1000;
            std::string reason;
            if (data && data->is_object()) {
                if (auto c = u64_arg(*data, "code")) code = static_cast<gushort>(*c);
                reason = string_arg(*data, "reason").value_or("");
            }
            soup_websocket_connection_close(socket, code, reason.c_str());
        } else if (type == "Ping" || type == "Pong") {
            // libsoup answers pings itself and sends none on request.
        } else {
            return responder->reject("unknown websocket message type `" + type + "`");
        }
        responder->resolve_null();
    }

    WebsocketTimings m_timings;
    std::shared_ptr<LoopState> m_state;
    std::thread m_thread;
    std::uint32_t m_next_id = 1;  // loop thread only; mutate: skip (any first id serves)
    std::map<std::uint32_t, std::shared_ptr<Connection>> m_connections;  // loop thread only
};

void set_up_websocket_types() {
    const GType types[] = {SOUP_TYPE_SESSION,   G_TYPE_SOCKET_ADDRESS,  G_TYPE_INET_SOCKET_ADDRESS,
                           G_TYPE_INET_ADDRESS, G_TYPE_NETWORK_ADDRESS, G_TYPE_PROXY_ADDRESS};
    for (GType type : types) g_type_class_unref(g_type_class_ref(type));
}

std::unique_ptr<fw::Plugin> make_websocket_plugin(WebsocketTimings timings) {
    return std::make_unique<WebsocketPlugin>(timings);
}

std::unique_ptr<fw::Plugin> make_websocket_plugin() { return make_websocket_plugin(WebsocketTimings{}); }

}  // namespace vistrel::plugins
