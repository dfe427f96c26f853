#include "plugins/websocket.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/log.hpp"
#include "invoke_helper.hpp"
#include "plugins/plugins.hpp"
#include "support/local_http_server.hpp"
#include "support/own_process.hpp"
#include "support/wait_limit.hpp"

using namespace std::chrono_literals;
using vistrel::Json;
using vistrel::fw::Answer;
using vistrel::testing::call_plugin;
using vistrel::testing::FakeApp;

namespace {

// A websocket echo server on 127.0.0.1 running on a main loop of its own; it remembers the
// handshake's User-Agent and the subprotocol it agreed to.
class EchoServer {
  public:
    // The server is made and listens here, on the test's thread, and every class it uses is set
    // up here too: GLib deadlocks when two threads set up classes at once and one of them, inside
    // a class's set-up, waits for a type the other is registering (which waits for the set-up
    // lock). Only the serving runs on the server's thread, beside the plugin's loop.
    EchoServer() {
        for (GType type :
             {SOUP_TYPE_SERVER, SOUP_TYPE_SERVER_MESSAGE, SOUP_TYPE_WEBSOCKET_CONNECTION,
              G_TYPE_INET_SOCKET_ADDRESS, G_TYPE_SOCKET, G_TYPE_SOCKET_CONNECTION, G_TYPE_TCP_CONNECTION})
            g_type_class_unref(g_type_class_ref(type));
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        m_server = soup_server_new(nullptr, nullptr);
        static const char* protocols[] = {"json", nullptr};
        soup_server_add_websocket_handler(m_server, "/echo", nullptr, const_cast<char**>(protocols),
                                          &EchoServer::on_socket, this, nullptr);
        soup_server_listen_local(m_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
        GSList* uris = soup_server_get_uris(m_server);
        m_port = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        g_main_context_pop_thread_default(m_context);
        m_thread = std::thread([this] { run(); });
    }
    ~EchoServer() {
        g_main_context_invoke(
            m_context,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        m_thread.join();
    }
    int port() const { return m_port; }
    // The client's side of the handshake can end before the server's thread has run its
    // handler, which is where the server notes what it was sent: these wait for that note.
    std::string user_agent() {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, vistrel::testing::wait_limit, [&] { return m_handshakes > 0; });
        return m_user_agent;
    }
    std::string protocol() {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, vistrel::testing::wait_limit, [&] { return m_handshakes > 0; });
        return m_protocol;
    }
    // The subprotocols the client offered, as its handshake listed them.
    std::string offered() {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, 30s, [&] { return m_handshakes > 0; });
        return m_offered;
    }

  private:
    void run() {
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        for (auto* s : m_sockets) g_object_unref(s);
        g_object_unref(m_server);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    static void on_socket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* socket,
                          gpointer data) {
        auto* self = static_cast<EchoServer*>(data);
        const char* ua =
            soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "User-Agent");
        const char* protocol = soup_websocket_connection_get_protocol(socket);
        const char* offered = soup_message_headers_get_one(soup_server_message_get_request_headers(msg),
                                                           "Sec-WebSocket-Protocol");
        {
            std::lock_guard lock(self->m_mutex);
            self->m_offered = offered ? offered : "";
            self->m_user_agent = ua ? ua : "";
            self->m_protocol = protocol ? protocol : "";
            ++self->m_handshakes;
        }
        self->m_cv.notify_all();
        self->m_sockets.push_back(static_cast<SoupWebsocketConnection*>(g_object_ref(socket)));
        g_signal_connect(socket, "message", G_CALLBACK(&EchoServer::on_message), nullptr);
    }

    static void on_message(SoupWebsocketConnection* socket, gint type, GBytes* bytes, gpointer) {
        gsize size = 0;
        const char* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        if (type == SOUP_WEBSOCKET_DATA_TEXT) {
            std::string text(raw, size);
            if (text == "close me") {
                soup_websocket_connection_close(socket, 4001, "asked to");
                return;
            }
            soup_websocket_connection_send_text(socket, ("echo " + text).c_str());
        } else {
            soup_websocket_connection_send_binary(socket, raw, size);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_port = 0;
    int m_handshakes = 0;
    std::string m_user_agent, m_protocol, m_offered;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    SoupServer* m_server = nullptr;
    std::vector<SoupWebsocketConnection*> m_sockets;
    std::thread m_thread;
};

// Completes one websocket handshake on 127.0.0.1, then never answers again: pings go unanswered,
// as with a peer that hung or a network that went away under a sleeping machine. What comes is
// read and dropped, to see when the client lets the connection go.
class SilentServer {
  public:
    SilentServer() {
        auto listener = vistrel::testing::listen_on_loopback(4);
        m_fd = listener.fd;
        m_port = listener.port;
        m_thread = std::thread([this] {
            m_conn = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (m_conn < 0) return;
            std::string head;
            char c;
            while (head.find("\r\n\r\n") == std::string::npos && ::read(m_conn, &c, 1) == 1) head += c;
            const std::string marker = "Sec-WebSocket-Key: ";
            auto at = head.find(marker);
            std::string key =
                at == std::string::npos
                    ? ""
                    : head.substr(at + marker.size(), head.find("\r\n", at) - at - marker.size());
            // The accept value: base64 of the SHA-1 of the key and the protocol's fixed text.
            std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
            guint8 digest[20];
            gsize size = sizeof digest;
            GChecksum* sha1 = g_checksum_new(G_CHECKSUM_SHA1);
            g_checksum_update(sha1, reinterpret_cast<const guchar*>(joined.data()),
                              static_cast<gssize>(joined.size()));
            g_checksum_get_digest(sha1, digest, &size);
            g_checksum_free(sha1);
            gchar* accept = g_base64_encode(digest, size);
            std::string reply = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n") +
                                "Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n";
            g_free(accept);
            (void)::send(m_conn, reply.data(), reply.size(), MSG_NOSIGNAL);
            char dropped[4096];
            while (!m_stop && ::read(m_conn, dropped, sizeof dropped) > 0) {
            }
            std::lock_guard lock(m_mutex);
            m_closed = !m_stop;
            m_cv.notify_all();
        });
    }
    ~SilentServer() {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        if (m_conn >= 0) ::shutdown(m_conn, SHUT_RDWR);
        m_thread.join();
        if (m_conn >= 0) ::close(m_conn);
    }
    int port() const { return m_port; }
    // Whether the client closed the connection (waited for, with a generous bound).
    bool client_closed() {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, 60s, [&] { return m_closed; });
    }

  private:
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_closed = false;
    int m_fd = -1;
    std::atomic<int> m_conn{-1};
    int m_port = 0;
    std::thread m_thread;
};

std::vector<Json> wait_for_messages(FakeApp& app, std::size_t count) {
    std::vector<Json> out;
    for (auto& [id, message] : app.wait_for_channel_messages(count)) {
        EXPECT_EQ(id, 5u);
        out.push_back(message);
    }
    return out;
}

// Connects to ws://127.0.0.1:`port``path`, its messages to `channel`, with no headers.
Answer connect_to(vistrel::fw::Plugin& plugin, FakeApp& app, int port, const std::string& path,
                  const std::string& channel) {
    return call_plugin(plugin, app, "connect",
                       Json{{"url", "ws://127.0.0.1:" + std::to_string(port) + path},
                            {"onMessage", channel},
                            {"config", {{"headers", Json::array()}}}})
        .wait();
}
}  // namespace

TEST(WebsocketPlugin, EchoWithHeadersSubprotocolsAndClose) {
    EchoServer server;
    FakeApp app;
    auto plugin = vistrel::plugins::make_websocket_plugin();
    ASSERT_TRUE(plugin);
    auto connected =
        call_plugin(
            *plugin, app, "connect",
            Json{{"url", "ws://127.0.0.1:" + std::to_string(server.port()) + "/echo"},
                 {"onMessage", "__CHANNEL__:5"},
                 {"config",
                  {{"headers", Json::array({Json::array({"User-Agent", "MerovantVistrel/0.1.69 (desktop)"}),
                                            Json::array({"Sec-WebSocket-Protocol", "token.abc, json"}),
                                            // Not a pair of texts: passed over.
                                            Json::array({"X-Count", 1}), Json::array({2, "two"})})}}}})
            .wait();
    ASSERT_EQ(connected.kind, Answer::Kind::Value) << connected.value;
    auto id = connected.value;
    EXPECT_EQ(server.user_agent(), "MerovantVistrel/0.1.69 (desktop)");
    EXPECT_EQ(server.protocol(), "json");
    EXPECT_EQ(server.offered(), "token.abc, json");

    EXPECT_EQ(
        call_plugin(*plugin, app, "send", Json{{"id", id}, {"message", {{"type", "Text"}, {"data", "hi"}}}})
            .wait()
            .kind,
        Answer::Kind::Value);
    EXPECT_EQ(call_plugin(*plugin, app, "send",
                          Json{{"id", id}, {"message", {{"type", "Binary"}, {"data", {1, 2, 255}}}}})
                  .wait()
                  .kind,
              Answer::Kind::Value);
    call_plugin(*plugin, app, "send", Json{{"id", id}, {"message", {{"type", "Text"}, {"data", "close me"}}}})
        .wait();
    auto messages = wait_for_messages(app, 3);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(vistrel::to_json(messages[0]), R"({"type":"Text","data":"echo hi"})");
    EXPECT_EQ(vistrel::to_json(messages[1]), R"({"type":"Binary","data":[1,2,255]})");
    EXPECT_EQ(vistrel::to_json(messages[2]), R"({"type":"Close","data":{"code":4001,"reason":"asked to"}})");

    auto after =
        call_plugin(*plugin, app, "send", Json{{"id", id}, {"message", {{"type", "Text"}, {"data", "x"}}}})
            .wait();
    EXPECT_EQ(after.kind, Answer::Kind::Error);
}

TEST(WebsocketPlugin, AFailedHandshakeRejects) {
    FakeApp app;
    auto plugin = vistrel::plugins::make_websocket_plugin();
    auto r = call_plugin(*plugin, app, "connect",
                         Json{{"url", "ws://127.0.0.1:1/none"},
                              {"onMessage", "__CHANNEL__:1"},
                              {"config", {{"headers", Json::array()}}}})
                 .wait();
    EXPECT_EQ(r.kind, Answer::Kind::Error);
}

TEST(WebsocketPlugin, APeerThatStopsAnsweringEndsInACloseEvent) {
    SilentServer server;
    FakeApp app;
    // Short times for the test; the program pings every 30 s and gives up after 75 s of silence.
    auto plugin = vistrel::plugins::make_websocket_plugin({std::chrono::seconds(1), std::chrono::seconds(3)});
    auto connected = call_plugin(*plugin, app, "connect",
                                 Json{{"url", "ws://127.0.0.1:" + std::to_string(server.port()) + "/relay"},
                                      {"onMessage", "__CHANNEL__:5"},
                                      {"config", {{"headers", Json::array()}}}})
                         .wait();
    ASSERT_EQ(connected.kind, Answer::Kind::Value) << connected.value;
    auto messages = wait_for_messages(app, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(vistrel::to_json(messages[0]),
              R"({"type":"Close","data":{"code":1006,"reason":"the connection stopped answering"}})");
    auto after = call_plugin(*plugin, app, "send",
                             Json{{"id", connected.value}, {"message", {{"type", "Text"}, {"data", "x"}}}})
                     .wait();
    EXPECT_EQ(after.kind, Answer::Kind::Error);
    EXPECT_TRUE(server.client_closed());
}

// A connection the peer closed says so once: its silence is not taken later for a peer that
// stopped answering. (A second connection, to a silent peer, shows when that would have come.)
TEST(WebsocketPlugin, AClosedConnectionSaysSoOnce) {
    EchoServer echo;
    SilentServer silent;
    FakeApp app;
    auto plugin = vistrel::plugins::make_websocket_plugin({std::chrono::seconds(1), std::chrono::seconds(3)});
    auto closed = connect_to(*plugin, app, echo.port(), "/echo", "__CHANNEL__:5");
    ASSERT_EQ(closed.kind, Answer::Kind::Value) << closed.value;
    call_plugin(*plugin, app, "send",
                Json{{"id", closed.value}, {"message", {{"type", "Text"}, {"data", "close me"}}}})
        .wait();
    ASSERT_EQ(app.wait_for_channel_messages(1).size(), 1u);
    auto dead = connect_to(*plugin, app, silent.port(), "/relay", "__CHANNEL__:6");
    ASSERT_EQ(dead.kind, Answer::Kind::Value) << dead.value;
    auto messages = app.wait_for_channel_messages(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].first, 5u);
    EXPECT_EQ(vistrel::to_json(messages[0].second),
              R"({"type":"Close","data":{"code":4001,"reason":"asked to"}})");
    EXPECT_EQ(messages[1].first, 6u);
    EXPECT_EQ(vistrel::to_json(messages[1].second),
              R"({"type":"Close","data":{"code":1006,"reason":"the connection stopped answering"}})");
}

// A peer that answers the pings stays connected, from its first moment on: by the time a silent
// peer connected after it is given up, it still echoes and has said nothing of closing.
TEST(WebsocketPlugin, APeerThatAnswersStaysConnected) {
    EchoServer echo;
    SilentServer silent;
    FakeApp app;
    auto plugin = vistrel::plugins::make_websocket_plugin({std::chrono::seconds(1), std::chrono::seconds(3)});
    auto alive = connect_to(*plugin, app, echo.port(), "/echo", "__CHANNEL__:5");
    ASSERT_EQ(alive.kind, Answer::Kind::Value) << alive.value;
    auto dead = connect_to(*plugin, app, silent.port(), "/relay", "__CHANNEL__:6");
    ASSERT_EQ(dead.kind, Answer::Kind::Value) << dead.value;
    ASSERT_EQ(app.wait_for_channel_messages(1).size(), 1u);
    call_plugin(*plugin, app, "send",
                Json{{"id", alive.value}, {"message", {{"type", "Text"}, {"data", "hi"}}}})
        .wait();
    auto messages = app.wait_for_channel_messages(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].first, 6u);
    EXPECT_EQ(vistrel::to_json(messages[0].second),
              R"({"type":"Close","data":{"code":1006,"reason":"the connection stopped answering"}})");
    EXPECT_EQ(messages[1].first, 5u);
    EXPECT_EQ(vistrel::to_json(messages[1].second), R"({"type":"Text","data":"echo hi"})");
}

// A connection still open when the plugin goes (the program quits) is closed, not left to the
// peer to find out.
TEST(WebsocketPlugin, ConnectionsCloseWhenThePluginGoes) {
    SilentServer server;
    FakeApp app;
    auto plugin = vistrel::plugins::make_websocket_plugin();
    auto connected = call_plugin(*plugin, app, "connect",
                                 Json{{"url", "ws://127.0.0.1:" + std::to_string(server.port()) + "/relay"},
                                      {"onMessage", "__CHANNEL__:5"},
                                      {"config", {{"headers", Json::array()}}}})
                         .wait();
    ASSERT_EQ(connected.kind, Answer::Kind::Value) << connected.value;
    plugin.reset();
    EXPECT_TRUE(server.client_closed());
}

// The connection goes to the host our URL parser reads, never to one another parser would read
// from the same text.
TEST(WebsocketPlugin, AddressesReadTwoWaysNeverReachAnotherHost) {
    vistrel::testing::ConnectionCounter target;
    FakeApp app;
    auto plugin = vistrel::plugins::make_websocket_plugin();
    const std::string p = std::to_string(target.port());
    // Each form names localhost for us (a backslash ends the host) and 127.0.0.1 or ::1 for a
    // parser that reads the backslash as part of a user name.
    for (const std::string& form :
         {"ws://localhost\\@127.0.0.1:" + p + "/x", "ws://localhost\t\\@127.0.0.1:" + p + "/x",
          "wss://localhost\\@[::1]:" + p + "/x"}) {
        (void)call_plugin(
            *plugin, app, "connect",
            Json{{"url", form}, {"onMessage", "__CHANNEL__:1"}, {"config", {{"headers", Json::array()}}}})
            .wait();
        EXPECT_EQ(target.count(), 0) << form;
    }
}

namespace {

// A class whose one-time setup waits for the test. While it waits, GLib's class-setup lock is
// held, as it is by a thread caught in a deadlock of the libraries' one-time setup: every other
// thread's first use of a class (the plugin's session) waits behind it.
struct SetupGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
};
SetupGate gate;

GType stalled_type() {
    static GType type = g_type_register_static_simple(
        G_TYPE_OBJECT, "VistrelStalledSetup", sizeof(GObjectClass),
        [](gpointer, gpointer) {
            std::unique_lock lock(gate.mutex);
            gate.entered = true;
            gate.cv.notify_all();
            gate.cv.wait(lock, [] { return gate.open; });
        },
        sizeof(GObject), nullptr, GTypeFlags(0));
    return type;
}

}  // namespace

// A loop thread that cannot start does not hold the program's start: the wait ends with a logged
// error, connections fail meanwhile, and they work once the thread gets going.
TEST(WebsocketPlugin, AStartThatCannotSetUpItsLoopGoesOnAndSaysSo) {
    // The stall holds only a loop whose classes are set up for the first time in the process.
    if (!vistrel::testing::in_own_process()) return;
    std::vector<std::string> errors;
    std::mutex errors_mutex;
    vistrel::set_log_sink(
        [&](const vistrel::LogRecord& r) {
            std::lock_guard lock(errors_mutex);
            if (r.level == vistrel::LogLevel::Error)
                errors.push_back(std::string(r.target) + " " + std::string(r.message));
        },
        vistrel::LogLevel::Info);
    // The peer for the end is set up before the stall: its thread must not set up classes while
    // the plugin's loop thread does (see EchoServer).
    EchoServer server;
    std::thread holder([] { g_type_class_unref(g_type_class_ref(stalled_type())); });
    {
        std::unique_lock lock(gate.mutex);
        gate.cv.wait(lock, [] { return gate.entered; });
    }
    FakeApp app;
    auto plugin = vistrel::plugins::make_websocket_plugin({.start_limit = std::chrono::milliseconds(500)});
    {
        std::lock_guard lock(errors_mutex);
        EXPECT_EQ(errors, std::vector<std::string>{
                              "merovant_vistrel_lib::websocket websocket: the connection loop did not start "
                              "within 500 ms; connections fail until it does"});
    }
    const Json args{{"url", "ws://127.0.0.1:1/echo"}, {"onMessage", "__CHANNEL__:5"}};
    auto refused = call_plugin(*plugin, app, "connect", args).wait();
    EXPECT_EQ(refused.kind, Answer::Kind::Error);
    EXPECT_EQ(refused.value, "the websocket client is not running");

    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.cv.notify_all();
    holder.join();
    const Json echo{{"url", "ws://127.0.0.1:" + std::to_string(server.port()) + "/echo"},
                    {"onMessage", "__CHANNEL__:5"}};
    Answer connected;
    // The loop thread now finishes its setup; until it has, the answer stays the refusal.
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
        connected = call_plugin(*plugin, app, "connect", echo).wait(60s);
        if (connected.value != "the websocket client is not running") break;
    }
    EXPECT_EQ(connected.kind, Answer::Kind::Value) << connected.value;
    vistrel::set_log_sink(nullptr, vistrel::LogLevel::Info);
}

namespace {

// The threads of this process that carry its own name: the ones it started itself, as the
// library's helpers are named apart.
int own_threads() {
    auto comm = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        std::string name;
        std::getline(in, name);
        return name;
    };
    const std::string ours = comm("/proc/self/comm");
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (comm(task.path() / "comm") == ours) ++n;
    return n;
}

}  // namespace

// A plugin that ends before its loop could start leaves that loop to end by itself once it
// gets going, rather than run on with nobody to stop it.
TEST(WebsocketPlugin, ALoopThatStartsAfterItsPluginEndedEnds) {
    if (!vistrel::testing::in_own_process()) return;
    vistrel::set_log_sink([](const vistrel::LogRecord&) {}, vistrel::LogLevel::Info);
    std::thread holder([] { g_type_class_unref(g_type_class_ref(stalled_type())); });
    {
        std::unique_lock lock(gate.mutex);
        gate.cv.wait(lock, [] { return gate.entered; });
    }
    { auto plugin = vistrel::plugins::make_websocket_plugin({.start_limit = std::chrono::milliseconds(0)}); }
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.cv.notify_all();
    holder.join();
    // This thread alone, once the loop's thread has ended: one generous wait.
    bool ended = false;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         !ended && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms))
        ended = own_threads() == 1;
    EXPECT_TRUE(ended) << "the loop runs on after its plugin ended";
    vistrel::set_log_sink(nullptr, vistrel::LogLevel::Info);
}

// The plugin's end hands its last work to the loop, which runs it and ends, letting go of its
// state, while the hand-over may still be letting go of what it queued there: the hand-over must
// hold the loop's state until it is done. The race is narrow, so it is run many times, each end
// right after a failed connection (the loop idle, so it ends at once), with the C library's
// checking allocator, which stops the program at the first damage to freed memory it meets (or,
// the freed lock reading as held, the end waits until the test's time limit).
TEST(WebsocketPlugin, ManyEndsRightAfterTheirWorkLeaveTheHeapSound) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers bring their own allocator";
#endif
    constexpr const char* checking = "/lib/x86_64-linux-gnu/libc_malloc_debug.so.0";
    if (!std::filesystem::exists(checking)) GTEST_SKIP() << checking << " is not installed";
    if (!vistrel::testing::in_own_process({std::string("LD_PRELOAD=") + checking, "MALLOC_CHECK_=3",
                                           "GLIBC_TUNABLES=glibc.malloc.perturb=165"}))
        return;
    FakeApp app;
    const Json args{{"url", "ws://127.0.0.1:1/none"}, {"onMessage", "__CHANNEL__:1"}};
    // The libraries' own lasting descriptors (set up at the first connection) are open by then.
    {
        auto first = vistrel::plugins::make_websocket_plugin();
        (void)call_plugin(*first, app, "connect", args).wait();
    }
    const auto open_descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = open_descriptors();
    for (int i = 0; i < 10000; ++i) {
        auto plugin = vistrel::plugins::make_websocket_plugin();
        const auto kind = call_plugin(*plugin, app, "connect", args).wait().kind;
        if (kind != Answer::Kind::Error) {
            ADD_FAILURE() << "connection " << i << " was not refused";
            break;
        }
    }
    // Each plugin's loop went with all it held (its context keeps a descriptor to wake it).
    EXPECT_EQ(open_descriptors(), before);
}
