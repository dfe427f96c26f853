// The running application on GTK 3 and WebKitGTK 4.1: the AppHandle every part of the program
// gets, the windows and their webviews, the asset origin and the command bridge.
//
// Threads: everything here that touches GTK, WebKit or the window table runs on the GTK main
// thread. Other threads reach it through post(), one FIFO queue drained by an idle source, so
// the work of one thread (events, channel messages, answers) arrives in the order it was sent.
// Callbacks for a page that follow one another in that queue go to the page together, as one
// batch per view (see PageBatch), before any other work of the queue runs.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <any>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <ranges>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/log.hpp"
#include "common/os.hpp"
#include "framework/core/bridge_protocol.hpp"
#include "framework/core/events.hpp"
#include "framework/core/resources.hpp"
#include "framework/core/router.hpp"
#include "framework/core/runtime.hpp"
#include "framework/platform/application.hpp"
#include "framework/platform/gtk_window.hpp"

namespace vistrel::fw {
namespace {

constexpr std::string_view log_target = "merovant_vistrel_lib::webview";
constexpr const char* ipc_scheme = "ipc";
// The command name under which the page fetches a parcel: a callback too large to pass to it
// as a script's argument.
constexpr std::string_view parcel_prefix = "__parcel/";
constexpr std::string_view pull_body = "window.__VISTREL__&&window.__VISTREL__._pull(id,error);";

bool same_origin_uri(std::string_view uri, std::string_view origin) {
    if (!uri.starts_with(origin)) return false;
    std::string_view rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// A body up to this size is read and decoded where the request arrives; the rest of a longer one
// is read and decoded on the blocking pool. Where the work happens, not what it gives: a step
// either way is the same to the page.
constexpr std::size_t inline_body_bytes = 64 * 1024;  // mutate: skip (said above)

// Bytes shared between the answers that carry them (a large event's payload, sent to each of its
// listeners), never copied: a run of bytes and what keeps them.
struct Piece {
    std::shared_ptr<const void> owner;
    const char* data = nullptr;
    std::size_t size = 0;
    bool large = false;  // what keeps the bytes holds more than a small body
};
using Pieces = std::vector<Piece>;

Piece piece(std::string text) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    return {owned, owned->data(), owned->size(), owned->size() > inline_body_bytes};
}
Piece piece(std::vector<std::uint8_t> bytes) {
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    return {owned, reinterpret_cast<const char*>(owned->data()), owned->size(),
            owned->size() > inline_body_bytes};
}

std::size_t size_of(const Pieces& pieces) {
    std::size_t n = 0;
    for (const Piece& p : pieces) n += p.size;
    return n;
}

// The bytes `from` to `from + count` of `pieces` in turn, sharing them.
Pieces slice_of(const Pieces& pieces, std::size_t from, std::size_t count) {
    Pieces out;
    for (const Piece& p : pieces) {
        if (count == 0) break;
        if (from >= p.size) {
            from -= p.size;
            continue;
        }
        const std::size_t n = std::min(count, p.size - from);
        out.push_back({p.owner, p.data + from, n, p.large});
        count -= n;
        from = 0;
    }
    return out;
}

// The engine moves an answer's bytes on the GTK thread in one go, about 15 ms a MiB: an answer
// larger than this goes in slices, the page fetching each after the one before (`finish_answer`).
constexpr std::size_t answer_slice_bytes = 1024 * 1024;
// The header that names the parcel holding the rest of a sliced answer.
constexpr const char* rest_header = "X-Vistrel-Rest";

// One stream of the pieces in turn. The last holder of a large piece lets it go on the blocking
// pool: giving back that much memory takes a while.
GInputStream* stream_of(Pieces pieces) {
    GInputStream* stream = g_memory_input_stream_new();
    for (Piece& p : pieces) {
        if (p.size == 0) continue;
        auto* owned = new Piece(std::move(p));
        GBytes* gb = g_bytes_new_with_free_func(
            owned->data, owned->size,
            [](gpointer held) {
                auto* owned = static_cast<Piece*>(held);
                if (owned->large) spawn_blocking([last = std::move(owned->owner)] {});
                delete owned;
            },
            owned);
        g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), gb);
        g_bytes_unref(gb);
    }
    return stream;
}

void finish_request(WebKitURISchemeRequest* request, int status, const Headers& headers, Pieces body) {
    const auto length = static_cast<gint64>(size_of(body));
    GInputStream* stream = stream_of(std::move(body));
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : headers) {
        soup_message_headers_append(h, k.c_str(), v.c_str());
        // The view reads the type from here; the header map alone is what scripts see.
        if (g_ascii_strcasecmp(k.c_str(), "content-type") == 0) {
            webkit_uri_scheme_response_set_content_type(response, v.c_str());
        }
    }
    webkit_uri_scheme_response_set_http_headers(response, h);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}
void finish_request(WebKitURISchemeRequest* request, int status, const Headers& headers,
                    std::vector<std::uint8_t> body) {
    finish_request(request, status, headers, Pieces{piece(std::move(body))});
}

// Reads `stream` into `body` until it ends, the body passes the bridge's limit or (when
// `up_to` is given) the body holds at least that much. True when the stream ended.
bool read_body(GInputStream* stream, BodyCollector& body, std::optional<std::size_t> up_to = std::nullopt) {
    if (!stream) return true;
    std::uint8_t buffer[64 * 1024];  // mutate: skip (a read's size)
    for (;;) {
        if (up_to && body.size() >= *up_to) return false;
        gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) return true;
        if (!body.add(buffer, static_cast<std::size_t>(n))) return true;
    }
}

// A call whose body is still being read and decoded: its request (one reference, held until it
// is finished) and, once ready, what it comes to.
struct PendingCall {
    WebKitURISchemeRequest* request = nullptr;
    std::string window_label;
    bool large = false;
    std::optional<std::expected<IpcCall, IpcResponse>> outcome;
    std::any prepared;  // see AppBuilder::prepare_handler
};

}  // namespace

class GtkApp final : public AppHandle {
  public:
    GtkApp(AppBuilder builder, AppOptions options)
        : m_builder(std::move(builder)),
          m_options(std::move(options)),
          m_asset_scheme(m_options.origin.substr(0, m_options.origin.find("://"))),
          m_token(random_token()) {}

    int run();

    // AppHandle
    void emit(std::string_view event, const Json& payload) override {
        emit_impl(std::nullopt, event, payload);
    }
    void emit(std::string_view event, Json&& payload) override {
        emit_impl(std::nullopt, event, std::move(payload));
    }
    void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        emit_impl(std::string(label), event, payload);
    }
    void emit_to(std::string_view label, std::string_view event, Json&& payload) override {
        emit_impl(std::string(label), event, std::move(payload));
    }
    bool listened(std::string_view event) const override { return m_events.listened(event); }
    std::uint64_t listeners_gone(std::string_view event) const override {
        return m_events.listeners_gone(event);
    }
    void run_on_main_thread(std::function<void()> fn) override { post(std::move(fn)); }
    void show_main_window() override {
        post([this] {
            Window* w = window(main_label());
            if (!w) return;
            w->unminimize();
            w->show();
            w->set_focus();
        });
    }
    void request_exit(int code) override {
        post([this, code] { exit_now(code); });
    }
    void request_restart() override {
        post([this] {
            m_restart = true;
            exit_now(0);
        });
    }
    void send_to_channel(std::uint64_t channel_id, const Json& message) override {
        deliver_everywhere(m_channels.message(channel_id, message));
    }
    void end_channel(std::uint64_t channel_id) override { deliver_everywhere(m_channels.end(channel_id)); }
    Window* window(std::string_view label) override {
        auto it = m_windows.find(std::string(label));
        return it == m_windows.end() ? nullptr : it->second.get();
    }
    bool add_plugin(std::unique_ptr<Plugin> plugin) override {
        if (!plugin || find_plugin(plugin->name())) return false;
        Plugin* p = plugin.get();
        m_plugins.push_back(std::move(plugin));
        p->setup(*this);
        return true;
    }
    ResourceTable& resources() override { return m_resources; }
    StateManager& state() override { return *m_builder.state(); }

  private:
    // The first window of the options is the main one.
    const std::string& main_label() const { return m_options.windows.front().label; }

    // `delivery`: the work only hands callbacks to pages (deliver), so it may join a batch.
    void post(std::function<void()> fn, bool delivery = false) {
        std::lock_guard lock(m_queue_mutex);
        m_queue.push_back({std::move(fn), delivery, nullptr});
        schedule_drain();
    }
    // A place in the queue for work that another thread is still preparing: the queue runs up to
    // it and waits there, so everything posted after it still runs after it.
    struct Held {
        std::function<void()> fn;
        bool ready = false;
    };
    std::shared_ptr<Held> hold_place() {
        auto held = std::make_shared<Held>();
        std::lock_guard lock(m_queue_mutex);
        m_queue.push_back({nullptr, false, held});
        return held;
    }
    void fill_place(const std::shared_ptr<Held>& held, std::function<void()> fn) {
        std::lock_guard lock(m_queue_mutex);
        held->fn = std::move(fn);
        held->ready = true;
        schedule_drain();
    }
    // With m_queue_mutex held.
    void schedule_drain() {
        if (m_drain_scheduled) return;
        m_drain_scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &GtkApp::drain, this, nullptr);
    }
    static gboolean drain(gpointer self_ptr) {
        auto* self = static_cast<GtkApp*>(self_ptr);
        std::deque<Work> work;
        {
            std::lock_guard lock(self->m_queue_mutex);
            work.swap(self->m_queue);
            self->m_drain_scheduled = false;
        }
        while (!work.empty()) {
            if (work.front().held) {
                std::lock_guard lock(self->m_queue_mutex);
                if (!work.front().held->ready) {
                    // Wait for it; what came after it stays after it. Filling it drains again.
                    for (Work& waiting : work | std::views::reverse)
                        self->m_queue.push_front(std::move(waiting));
                    break;
                }
                work.front().fn = std::move(work.front().held->fn);
            }
            Work item = std::move(work.front());
            work.pop_front();
            // Whatever else runs (an answer, a navigation) comes after the callbacks before it.
            if (!item.delivery) self->send_batches();
            try {
                item.fn();
            } catch (const std::exception& e) {
                log_error(log_target, std::string("webview: main-thread work failed: ") + e.what());
            } catch (...) {
                log_error(log_target, "webview: main-thread work failed");
            }
        }
        self->send_batches();
        return G_SOURCE_REMOVE;
    }
    bool on_gtk_thread() const { return std::this_thread::get_id() == m_gtk_thread; }

    // The payload is written out on the sending thread. Sent from this thread (a command's body,
    // the page's own emit), a large payload is taken over (copied when the caller keeps it) and
    // written out on the blocking pool, in its turn.
    template <class Payload>
    void emit_impl(std::optional<std::string> only, std::string_view event, Payload&& payload) {
        if (on_gtk_thread() && json_larger_than(payload, inline_body_bytes)) {
            auto place = hold_place();
            auto owned = std::make_shared<Json>(std::forward<Payload>(payload));
            spawn_blocking([this, place, only = std::move(only), event = std::string(event),
                            owned]() mutable {
                // The place must be filled whatever happens, or nothing after it would ever run.
                std::function<void()> work = [] {};
                try {
                    work = event_work(std::move(only), std::move(event), to_json(*owned));
                } catch (const std::exception& e) {
                    log_error(log_target, std::string("webview: an event could not be written: ") + e.what());
                }
                owned.reset();
                fill_place(place, std::move(work));
            });
            return;
        }
        post(event_work(std::move(only), std::string(event), to_json(payload)), true);
    }
    // What hands an event, written out as `text`, to its listeners' pages. A payload too large
    // for a page batch is not copied for each listener on the GTK thread: its listeners are found
    // here, on the sending thread, and each gets a parcel that shares the one text.
    std::function<void()> event_work(std::optional<std::string> only, std::string event, std::string text) {
        std::optional<std::string_view> only_view;
        if (only) only_view = *only;
        if (text.size() < PageBatchLimits{}.max_bytes) {
            return [this, only = std::move(only), event = std::move(event), text = std::move(text)] {
                // Sent to every page, an event some page waits for is kept until it listens.
                auto deliveries = only ? m_events.deliveries_of_text(event, text, *only)
                                       : m_events.deliveries_or_hold(event, text);
                for (auto& d : deliveries) deliver(d.webview, d.callback);
            };
        }
        Piece body = piece(std::move(text));
        Piece end = piece("}]");
        std::vector<std::pair<std::string, Pieces>> parcels;
        for (EventHub::Target& t : m_events.targets(event, only_view)) {
            Pieces pieces{piece("[" + std::to_string(t.handler) + "," + t.head), body, end};
            parcels.emplace_back(std::move(t.webview), std::move(pieces));
        }
        return [this, parcels = std::move(parcels)]() mutable {
            for (auto& [label, pieces] : parcels) deliver_parcel(label, std::move(pieces));
        };
    }
    void deliver_everywhere(PageCallback callback) {
        if (callback.data.size() >= PageBatchLimits{}.max_bytes) {
            Pieces pieces{piece("[" + std::to_string(callback.handler) + ","),
                          piece(std::move(callback.data)), piece("]")};
            post(
                [this, pieces = std::move(pieces)] {
                    for (auto& [label, w] : m_windows) deliver_parcel(label, pieces);
                },
                true);
            return;
        }
        post(
            [this, callback = std::move(callback)] {
                for (auto& [label, w] : m_windows) deliver(label, callback);
            },
            true);
    }
    // Adds the callback to the view's batch; a full batch goes at once. Every delivery is work
    // posted to this thread, so the drain that runs it sends the batches when it ends.
    void deliver(const std::string& label, const PageCallback& callback) {
        GtkWin* w = static_cast<GtkWin*>(window(label));
        if (!w || !w->view()) return;
        auto [it, added] = m_batches.try_emplace(label);
        if (auto full = it->second.add(callback)) run_batch(label, std::move(*full));
    }
    // Sends a batch already written out (`pieces` in turn) as a parcel, after the view's batch so
    // far.
    void deliver_parcel(const std::string& label, Pieces pieces) {
        GtkWin* w = static_cast<GtkWin*>(window(label));
        if (!w || !w->view()) return;
        if (auto it = m_batches.find(label); it != m_batches.end()) {
            if (auto data = it->second.take()) run_batch(label, std::move(*data));
        }
        send_parcel(label, std::move(pieces));
    }
    void send_batches() {
        for (auto it = m_batches.begin(); it != m_batches.end();) {
            if (auto data = it->second.take()) run_batch(it->first, std::move(*data));
            // A closed window's place goes with it.
            it = window(it->first) ? std::next(it) : m_batches.erase(it);
        }
    }
    // Runs the one batch function with this batch as its argument: the source is the same for
    // every batch, so the page's engine compiles it once. A batch larger than a page batch's
    // cap (one large callback) is not passed as an argument, which the view converts and copies
    // several times on this thread: it waits here as a parcel, and the page fetches it through
    // the command scheme, whose answers are read in pieces, before it runs anything after it.
    void run_batch(const std::string& label, std::string data) {
        if (data.size() > PageBatchLimits{}.max_bytes) {
            send_parcel(label, Pieces{piece(std::move(data))});
            return;
        }
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", "data", g_variant_new_string(data.c_str()));
        run_script(label, batch_body, g_variant_builder_end(&args));
    }
    void run_script(const std::string& label, std::string_view body, GVariant* args) {
        GtkWin* w = static_cast<GtkWin*>(window(label));
        if (!w || !w->view()) {
            g_variant_unref(g_variant_ref_sink(args));
            return;
        }
        webkit_web_view_call_async_javascript_function(w->view(), body.data(),
                                                       static_cast<gssize>(body.size()), args, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
    }
    // Leaves the batch `pieces` (its JSON text in turn) waiting for the view to fetch it, and
    // tells the page to. A page that does not fetch what waits for it can make us hold no more
    // than the options allow: past that, the page is told the batch was refused.
    void send_parcel(const std::string& label, Pieces pieces) {
        const std::size_t size = size_of(pieces);
        std::size_t held = 0;
        for (const auto& [id, parcel] : m_parcels) {
            if (parcel.label == label) held += parcel.size - parcel.sent;
        }
        std::string id, error;
        if (held > 0 && (size > m_options.max_parcel_bytes || held > m_options.max_parcel_bytes - size)) {
            error = "callback refused: more than " + std::to_string(m_options.max_parcel_bytes >> 20) +
                    " MiB of callbacks wait for the page to fetch them";
            log_error(log_target, "webview: " + error);
        } else {
            const std::uint64_t n = ++m_last_parcel;
            m_parcels.emplace(n, Parcel{label, std::move(pieces), size});
            id = std::to_string(n);
        }
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", "id", g_variant_new_string(id.c_str()));
        g_variant_builder_add(&args, "{sv}", "error", g_variant_new_string(error.c_str()));
        run_script(label, pull_body, g_variant_builder_end(&args));
    }
    // Answers the page's fetch of a parcel (only the view it was made for gets it). Returns
    // false when `command` is not a parcel's name.
    bool answer_parcel(WebKitURISchemeRequest* request, std::string_view command) {
        if (!command.starts_with(parcel_prefix)) return false;
        std::uint64_t id = 0;
        std::string_view digits = command.substr(parcel_prefix.size());
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        auto it = error == std::errc{} && end == digits.data() + digits.size() ? m_parcels.find(id)
                                                                               : m_parcels.end();
        GtkWin* w = window_of_view(webkit_uri_scheme_request_get_web_view(request));
        if (it == m_parcels.end() || !w || w->label() != it->second.label) {
            Answer missing;
            missing.kind = Answer::Kind::Error;
            missing.value = "no such parcel";
            IpcResponse r = answer_response(std::move(missing), m_options.origin);
            finish_request(request, 404, r.headers, std::move(r.body));
            return true;
        }
        Answer shape;  // the headers of a JSON answer
        IpcResponse r = answer_response(std::move(shape), m_options.origin);
        Pieces slice = next_slice(id, r.headers);
        finish_request(request, 200, r.headers, std::move(slice));
        return true;
    }
    // The next slice of the parcel `it`: while more is left, `headers` name the parcel again as
    // the rest; the last slice lets the parcel go.
    Pieces next_slice(std::uint64_t id, Headers& headers) {
        auto it = m_parcels.find(id);
        Parcel& parcel = it->second;
        const std::size_t count = std::min(answer_slice_bytes, parcel.size - parcel.sent);
        Pieces slice = slice_of(parcel.pieces, parcel.sent, count);
        parcel.sent += count;
        if (parcel.sent < parcel.size) {
            headers.emplace_back(rest_header, std::to_string(id));
        } else {
            m_parcels.erase(it);
        }
        return slice;
    }
    // Finishes the call `request` from the view `label` with `r`. A body larger than a slice
    // goes in slices: the rest waits as a parcel, which the page fetches a slice at a time.
    void finish_answer(WebKitURISchemeRequest* request, const std::string& label, IpcResponse r) {
        Pieces body{piece(std::move(r.body))};
        const std::size_t size = size_of(body);
        if (size > answer_slice_bytes) {
            const std::uint64_t n = ++m_last_parcel;
            m_parcels.emplace(n, Parcel{label, std::move(body), size});
            body = next_slice(n, r.headers);
        }
        finish_request(request, r.status, r.headers, std::move(body));
    }
    // A replaced page or a closed window takes its parcels with it.
    void forget_parcels(const std::string& label) {
        std::erase_if(m_parcels, [&](const auto& entry) { return entry.second.label == label; });
    }

    Plugin* find_plugin(std::string_view name) {
        for (auto& p : m_plugins) {
            if (p->name() == name) return p.get();
        }
        return nullptr;
    }

    void exit_now(int code) {
        if (m_exiting) return;
        m_exiting = true;
        m_exit_code = code;
        if (auto& hook = m_builder.run_event_hook()) hook(*this, RunEvent::ExitRequested);
        finish();
        if (m_gtk_app) g_application_quit(G_APPLICATION(m_gtk_app));
    }
    // The exit event, the resources and the plugins' teardown, exactly once.
    void finish() {
        if (m_finished) return;
        m_finished = true;
        if (auto& hook = m_builder.run_event_hook()) hook(*this, RunEvent::Exit);
        m_resources.close_all();
        for (auto& plugin : std::ranges::reverse_view(m_plugins)) plugin->teardown(*this);
    }

    // The new image replaces this process instead of running beside it: the bus name and
    // every other descriptor (all close-on-exec) are released before the new start looks
    // for a running instance, so it cannot mistake its predecessor for one.
    void restart_process() {
        std::vector<char*> argv;
        argv.reserve(m_options.argv.size() + 1);
        for (auto& a : m_options.argv) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::fflush(stdout);
        // After an update replaced the program file, this is the new one.
        const std::string program =
            os::current_executable().value_or(std::filesystem::path("/proc/self/exe")).native();
        execv(program.c_str(), argv.data());
        log_error(log_target, "webview: the program could not start again");
    }

    static void on_activate(GtkApplication*, gpointer self_ptr) {
        static_cast<GtkApp*>(self_ptr)->activate();
    }
    void activate();
    void make_web_context();
    void create_window(const WindowOptions& config);

    // WebKit callbacks
    static void on_asset_request(WebKitURISchemeRequest* request, gpointer self_ptr);
    static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self_ptr);
    void route_ready_calls();
    void route_call(PendingCall& call);
    std::shared_ptr<Responder> responder_for(WebKitURISchemeRequest* request, const std::string& label);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self_ptr);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr);
    static void on_view_close(WebKitWebView* view, gpointer self_ptr);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
        log_error(log_target, "webview: the page's process ended; loading the page again");
        webkit_web_view_reload(view);
    }
    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self_ptr);
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self_ptr);
    // Reports `kind` for a window signal that needs nothing more.
    template <WindowEvent::Kind kind, class GdkEventType>
    static gboolean on_window_signal(GtkWidget* widget, GdkEventType*, gpointer self_ptr);
    static void on_destroy(GtkWidget* widget, gpointer self_ptr);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self_ptr);

    GtkWin* window_of_widget(GtkWidget* widget) {
        for (auto& [label, w] : m_windows) {
            if (GTK_WIDGET(w->gtk_window()) == widget) return w.get();
        }
        return nullptr;
    }
    GtkWin* window_of_view(WebKitWebView* view) {
        for (auto& [label, w] : m_windows) {
            if (w->view() == view) return w.get();
        }
        return nullptr;
    }
    void window_event(GtkWin* w, WindowEvent& event) {
        if (!w) return;
        if (auto& hook = m_builder.window_event_hook()) hook(*w, event);
        w->notify(event);
    }

    AppBuilder m_builder;
    AppOptions m_options;
    std::string m_asset_scheme;
    std::string m_token;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    EventHub m_events;
    ChannelIndex m_channels;
    ResourceTable m_resources;
    Routes m_routes;
    std::map<std::string, std::unique_ptr<GtkWin>> m_windows;
    GtkApplication* m_gtk_app = nullptr;
    WebKitWebContext* m_web_context = nullptr;
    std::mutex m_queue_mutex;
    struct Work {
        std::function<void()> fn;
        bool delivery = false;
        std::shared_ptr<Held> held;  // set: fn comes from here once it is ready
    };
    std::thread::id m_gtk_thread;
    // GTK thread only: the calls that arrived and are not routed yet, in the order they arrived.
    std::deque<std::shared_ptr<PendingCall>> m_calls;
    std::deque<Work> m_queue;
    bool m_drain_scheduled = false;
    // GTK thread only: each view's callbacks not sent yet, and whether the queue is being run.
    std::map<std::string, PageBatch> m_batches;
    struct Parcel {
        std::string label;
        Pieces pieces;
        std::size_t size = 0;
        std::size_t sent = 0;  // the slices the page fetched so far
    };
    std::map<std::uint64_t, Parcel> m_parcels;
    std::uint64_t m_last_parcel = 0;
    bool m_exiting = false;
    bool m_finished = false;
    bool m_restart = false;
    int m_exit_code = 0;  // mutate: skip (set with m_exiting, before it is read)
};

int GtkApp::run() {
    m_gtk_thread = std::this_thread::get_id();
    m_plugins = std::move(m_builder.plugins());
    for (const std::string& event : m_options.held_events) m_events.hold_until_listened(event);
    m_plugins.push_back(std::make_unique<EventPlugin>(m_events));
    m_plugins.push_back(std::make_unique<ResourcesPlugin>());
    m_routes.admit = m_options.admit;
    m_routes.plugin = [this](std::string_view name) { return find_plugin(name); };
    m_routes.dispatch = m_builder.invoke();

    // The desktop matches windows to the program's desktop entry by their name, whatever name
    // the program was started under (the class follows once the toolkit has started).
    if (!m_options.program_name.empty()) g_set_prgname(m_options.program_name.c_str());
    // No application id: the program keeps itself to one instance on its own terms.
    m_gtk_app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(m_gtk_app, "activate", G_CALLBACK(&GtkApp::on_activate), this);
    int status = g_application_run(G_APPLICATION(m_gtk_app), 0, nullptr);
    finish();
    if (m_exiting) status = m_exit_code;
    if (m_restart) restart_process();
    return status;
}

void GtkApp::activate() {
    // Hidden windows must not end the application; only an exit request does.
    g_application_hold(G_APPLICATION(m_gtk_app));
    // The toolkit's start made the class "Merovant-vistrel" from the name; the desktop entry
    // names the windows by both parts of their class.
    if (!m_options.program_name.empty()) gdk_set_program_class(m_options.program_name.c_str());
    for (auto& p : m_plugins) p->setup(*this);
    make_web_context();
    for (const auto& config : m_options.windows) create_window(config);
    if (auto& setup = m_builder.setup_hook()) {
        auto done = setup(*this);
        if (!done) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                         done.error().c_str());
            std::fflush(stderr);
            std::_Exit(101);
        }
    }
    if (auto& hook = m_builder.run_event_hook()) hook(*this, RunEvent::Ready);
}

void GtkApp::make_web_context() {
    const auto& data = m_options.data_dir;
    const auto& cache = m_options.cache_dir;
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", data ? data->c_str() : nullptr,
                                        "base-cache-directory", cache ? cache->c_str() : nullptr, nullptr);
    m_web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    const char* asset_scheme = m_asset_scheme.c_str();
    webkit_web_context_register_uri_scheme(m_web_context, asset_scheme, &GtkApp::on_asset_request, this,
                                           nullptr);
    webkit_web_context_register_uri_scheme(m_web_context, ipc_scheme, &GtkApp::on_ipc_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme);

    if (m_options.automation) {
        webkit_web_context_set_automation_allowed(m_web_context, TRUE);
        g_signal_connect(m_web_context, "automation-started", G_CALLBACK(&GtkApp::on_automation_started),
                         this);
    }
}

void GtkApp::create_window(const WindowOptions& config) {
    GtkWidget* gw = gtk_application_window_new(m_gtk_app);
    GtkWindow* window = GTK_WINDOW(gw);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_keep_above(window, config.always_on_top);
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // An installed icon comes in every size the desktop asks for; the built-in pixels are one.
    if (!m_options.icon_name.empty() &&
        gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), m_options.icon_name.c_str())) {
        gtk_window_set_icon_name(window, m_options.icon_name.c_str());
    } else if (m_options.icon && !m_options.icon->rgba.empty()) {
        const Icon& i = *m_options.icon;
        GBytes* pixels = g_bytes_new_static(i.rgba.data(), i.rgba.size());
        GdkPixbuf* icon =
            gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, i.width, i.height, i.width * 4);
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
        g_bytes_unref(pixels);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto add_script = [content](const std::string& script) {
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    };
    add_script(bridge_script(m_token));
    for (const std::string& script : m_options.document_start_scripts) add_script(script);

    gboolean automation = m_options.automation ? TRUE : FALSE;
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              automation, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, m_options.developer_extras ? TRUE : FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkApp::on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(&GtkApp::on_create), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(&GtkApp::on_permission), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkApp::on_load_changed), this);
    g_signal_connect(view, "close", G_CALLBACK(&GtkApp::on_view_close), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkApp::on_web_process_terminated), this);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    g_signal_connect(gw, "delete-event", G_CALLBACK(&GtkApp::on_delete), this);
    g_signal_connect(gw, "configure-event", G_CALLBACK(&GtkApp::on_configure), this);
    g_signal_connect(
        gw, "window-state-event",
        G_CALLBACK((&GtkApp::on_window_signal<WindowEvent::Kind::StateChanged, GdkEventWindowState>)), this);
    g_signal_connect(gw, "focus-in-event",
                     G_CALLBACK((&GtkApp::on_window_signal<WindowEvent::Kind::Focused, GdkEventFocus>)),
                     this);
    g_signal_connect(gw, "focus-out-event",
                     G_CALLBACK((&GtkApp::on_window_signal<WindowEvent::Kind::Unfocused, GdkEventFocus>)),
                     this);
    g_signal_connect(gw, "destroy", G_CALLBACK(&GtkApp::on_destroy), this);

    auto* w =
        m_windows
            .emplace(config.label, std::make_unique<GtkWin>(config.label, window, view,
                                                            config.background_light, config.background_dark))
            .first->second.get();
    // Before the window shows, so that its first frame already has the page's colours.
    if (config.theme != Theme::System) w->set_theme(config.theme);

    std::string url = m_options.origin + "/" + config.url;
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show(GTK_WIDGET(view));
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    if (config.visible) {
        gtk_widget_show(gw);
        if (config.focus) gtk_window_present(window);
    }
}

void GtkApp::on_asset_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    if (!self->m_options.serve_asset) {
        finish_request(request, 404, {}, std::vector<std::uint8_t>{});
        return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Serving an asset decompresses it, milliseconds for the entry module; that happens on the
    // blocking pool while this thread goes on with the start, and the answer comes back here.
    g_object_ref(request);
    spawn_blocking([self, request, uri = std::string(uri ? uri : "")] {
        AssetResponse asset = self->m_options.serve_asset(uri);
        self->post([request, asset = std::move(asset)]() mutable {
            finish_request(request, asset.status, asset.headers, std::move(asset.body));
            g_object_unref(request);
        });
    });
}

// Only what needs this thread happens here: the checks that need no body, and the first piece
// of the body. A longer body is read and decoded (its JSON parsed) on the blocking pool; calls
// are routed here in the order they arrived, so a small call never overtakes a large one.
void GtkApp::on_ipc_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    const std::string& origin = self->m_options.origin;
    IpcRequest in;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    in.uri = uri ? uri : "";
    in.method = method ? method : "GET";
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            h,
            [](const char* name, const char* value, gpointer out) {
                static_cast<Headers*>(out)->emplace_back(name, value);
            },
            &in.headers);
    }
    // A request that may not be answered at all is refused before its body is looked at.
    auto head = read_ipc_head(in, origin, self->m_token);
    if (!head) {
        finish_request(request, head.error().status, head.error().headers, std::move(head.error().body));
        return;
    }
    if (self->answer_parcel(request, head->call.command)) return;

    auto call = std::make_shared<PendingCall>();
    GtkWin* w = self->window_of_view(webkit_uri_scheme_request_get_web_view(request));
    call->window_label = w ? w->label() : self->main_label();
    call->request = request;
    g_object_ref(request);
    self->m_calls.push_back(call);

    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    auto body = std::make_shared<BodyCollector>();
    if (read_body(stream, *body, inline_body_bytes)) {
        if (stream) g_object_unref(stream);
        call->outcome = body->too_large() ? std::unexpected(body_too_large_response(origin))
                                          : read_ipc_body(std::move(*head), body->take(), origin);
        self->route_ready_calls();
        return;
    }
    call->large = true;
    auto owned_head = std::make_shared<IpcHead>(std::move(*head));
    spawn_blocking([self, call, stream, body, owned_head] {
        std::expected<IpcCall, IpcResponse> outcome = std::unexpected(IpcResponse{});
        try {
            read_body(stream, *body);
            outcome = body->too_large()
                          ? std::unexpected(body_too_large_response(self->m_options.origin))
                          : read_ipc_body(std::move(*owned_head), body->take(), self->m_options.origin);
            if (outcome && self->m_builder.prepare()) {
                // Unprepared, the call is read where it is routed, as a small one is.
                try {
                    call->prepared = self->m_builder.prepare()(outcome->command, outcome->payload);
                } catch (const std::exception& e) {
                    log_error(log_target,
                              "bridge: command " + outcome->command + " not prepared: " + e.what());
                }
            }
        } catch (const std::exception& e) {
            log_error(log_target, std::string("bridge: a call could not be read: ") + e.what());
            Answer failed;
            failed.kind = Answer::Kind::Error;
            failed.value = "request refused: the call could not be read";
            outcome = std::unexpected(answer_response(std::move(failed), self->m_options.origin));
            outcome.error().status = 500;
        }
        g_object_unref(stream);
        auto ready = std::make_shared<std::expected<IpcCall, IpcResponse>>(std::move(outcome));
        self->post([self, call, ready] {
            call->outcome = std::move(*ready);
            self->route_ready_calls();
        });
    });
}

void GtkApp::route_ready_calls() {
    while (!m_calls.empty() && m_calls.front()->outcome) {
        std::shared_ptr<PendingCall> call = std::move(m_calls.front());
        m_calls.pop_front();
        route_call(*call);
    }
}

void GtkApp::route_call(PendingCall& call) {
    auto& outcome = *call.outcome;
    if (!outcome) {
        finish_request(call.request, outcome.error().status, outcome.error().headers,
                       std::move(outcome.error().body));
        g_object_unref(call.request);
        return;
    }
    Invocation inv;
    inv.command = std::move(outcome->command);
    inv.payload = std::move(outcome->payload);
    inv.headers = std::move(outcome->headers);
    inv.window_label = call.window_label;
    inv.app = this;
    inv.responder = responder_for(call.request, call.window_label);
    inv.prepared = std::move(call.prepared);
    route_invocation(inv, m_routes);
    // What a command left of a large payload is let go on the blocking pool: freeing a large
    // parsed value takes as long as building it did. The task holds it alone: a copy kept here
    // would let it go here whenever the task ran first.
    if (call.large) {
        auto left = std::make_shared<std::pair<std::variant<Json, RawBody>, std::any>>(
            std::move(inv.payload), std::move(inv.prepared));
        spawn_blocking([left = std::move(left)] {});
    }
}

// Answers become the HTTP answer where they are given, so a large value is written out on the
// thread that answered; an answer given on this thread that is large is written out on the
// blocking pool, keeping its place among the work for this thread. The request is always
// finished on this thread. Takes over the caller's reference to `request`.
std::shared_ptr<Responder> GtkApp::responder_for(WebKitURISchemeRequest* request, const std::string& label) {
    return std::make_shared<Responder>([this, request, label](Answer answer) {
        auto finish = [this, request, label](IpcResponse r) {
            return [this, request, label, r = std::make_shared<IpcResponse>(std::move(r))] {
                finish_answer(request, label, std::move(*r));
                g_object_unref(request);
            };
        };
        if (!on_gtk_thread() || answer.kind == Answer::Kind::Bytes ||
            !json_larger_than(answer.value, inline_body_bytes)) {
            post(finish(answer_response(std::move(answer), m_options.origin)));
            return;
        }
        auto place = hold_place();
        auto owned = std::make_shared<Answer>(std::move(answer));
        spawn_blocking([this, place, owned = std::move(owned), finish] {
            // The place must be filled whatever happens, or nothing after it would ever run.
            IpcResponse r;
            try {
                r = answer_response(std::move(*owned), m_options.origin);
            } catch (const std::exception& e) {
                log_error(log_target, std::string("bridge: an answer could not be written: ") + e.what());
                Answer failed;
                failed.kind = Answer::Kind::Error;
                failed.value = "the command's answer could not be sent";
                r = answer_response(std::move(failed), m_options.origin);
            }
            fill_place(place, finish(std::move(r)));
        });
    });
}

gboolean GtkApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
    std::string_view target = uri ? uri : "";
    // This view cannot tell a frame's navigation from the page's, so every frame stays home.
    if (same_origin_uri(target, self->m_options.origin) || target == "about:blank") return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void GtkApp::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // The new page starts with no listeners; the old page's handlers are gone with it.
    if (GtkWin* w = self->window_of_view(view)) {
        self->m_events.forget_webview(w->label());
        self->forget_parcels(w->label());
    }
}

void GtkApp::on_view_close(WebKitWebView*, gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    // The driver closes the view when its session ends: that ends the driven run.
    if (self->m_options.automation) self->exit_now(0);
}

gboolean GtkApp::on_delete(GtkWidget* widget, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    self->window_event(self->window_of_widget(widget), event);
    return event.prevent_close ? TRUE : FALSE;
}

gboolean GtkApp::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    GtkWin* w = self->window_of_widget(widget);
    WindowEvent moved{WindowEvent::Kind::Moved};
    WindowEvent resized{WindowEvent::Kind::Resized};
    self->window_event(w, moved);
    self->window_event(w, resized);
    return FALSE;
}

template <WindowEvent::Kind kind, class GdkEventType>
gboolean GtkApp::on_window_signal(GtkWidget* widget, GdkEventType*, gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    WindowEvent event{kind};
    self->window_event(self->window_of_widget(widget), event);
    return FALSE;
}

void GtkApp::on_destroy(GtkWidget* widget, gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    GtkWin* w = self->window_of_widget(widget);
    if (!w) return;
    WindowEvent event{WindowEvent::Kind::Destroyed};
    self->window_event(w, event);
    self->m_events.forget_webview(w->label());
    self->forget_parcels(w->label());
    // Keep the object (callers may hold it) but let go of the widgets.
    w->forget_widgets();
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    WebKitApplicationInfo* info = webkit_application_info_new();
    const AppOptions& o = self->m_options;
    webkit_application_info_set_name(info, o.program_name.c_str());
    webkit_application_info_set_version(info, o.version_major, o.version_minor, o.version_patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkApp::on_automation_create_view), self);
}

WebKitWebView* GtkApp::on_automation_create_view(WebKitAutomationSession*, gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    auto* w = static_cast<GtkWin*>(self->window(self->main_label()));
    return w ? w->view() : nullptr;
}

std::expected<int, std::string> run_application(AppBuilder builder, AppOptions options) {
    if (options.windows.empty()) return std::unexpected(std::string("the configuration lists no window"));
    for (const auto& w : options.windows) {
        if (w.label.empty())
            return std::unexpected(std::string("a window of the configuration has no label"));
    }
    if (options.origin.find("://") == std::string::npos)
        return std::unexpected("the origin " + options.origin + " has no scheme");
    // Lives as long as the process: late answers from worker threads may still reach it.
    auto* app = new GtkApp(std::move(builder), std::move(options));
    return app->run();
}

}  // namespace vistrel::fw
