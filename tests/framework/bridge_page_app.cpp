// A real GTK window with a real WebKitGTK page that checks the command bridge from the page's
// side (checks.js) and reports back; the process exits 0 when every check passed. The
// application serves tests/framework/page, so this runs without the web build.
#include <pthread.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "framework/core/app_handle.hpp"
#include "framework/core/events.hpp"
#include "framework/core/window.hpp"
#include "framework/platform/application.hpp"

namespace {
using namespace vistrel;

// The view's requests alive now, and the most seen alive while an asset was being served: the
// request class's construction and finalization are wrapped to count them.
std::atomic<int> requests_made{0}, requests_gone{0}, most_requests_alive{0};
int requests_alive() { return requests_made - requests_gone; }
void (*request_constructed)(GObject*) = nullptr;
void (*request_finalize)(GObject*) = nullptr;
void count_requests() {
    auto* klass = G_OBJECT_CLASS(g_type_class_ref(WEBKIT_TYPE_URI_SCHEME_REQUEST));
    request_constructed = klass->constructed;
    request_finalize = klass->finalize;
    klass->constructed = [](GObject* o) {
        ++requests_made;
        if (request_constructed) request_constructed(o);
    };
    klass->finalize = [](GObject* o) {
        ++requests_gone;
        request_finalize(o);
    };
}

// Set once the page's early listener is in place; the asset the page's load waits for is held
// until then (off the GTK thread: assets are served on the blocking pool).
std::mutex listened_mutex;
std::condition_variable listened_changed;
bool listened = false;

fw::AssetResponse serve_asset(std::string_view uri) {
    int alive = requests_alive();
    for (int seen = most_requests_alive;
         alive > seen && !most_requests_alive.compare_exchange_weak(seen, alive);) {
    }
    std::string path(uri.substr(uri.find("://localhost") + 12));
    if (path.empty() || path == "/") path = "/index.html";
    if (path == "/after-listen") {
        std::unique_lock lock(listened_mutex);
        listened_changed.wait_for(lock, std::chrono::seconds(60), [] { return listened; });
    }
    std::ifstream in(std::string(VISTREL_TEST_PAGE_DIR) + path, std::ios::binary);
    fw::AssetResponse r;
    if (!in) {
        r.status = 404;
        return r;
    }
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    r.body.assign(text.begin(), text.end());
    r.headers.emplace_back("Content-Type", path.ends_with(".js") ? "text/javascript" : "text/html");
    r.headers.emplace_back(
        "Content-Security-Policy",
        "default-src 'self'; script-src 'self'; connect-src 'self' ipc: http://ipc.localhost");
    return r;
}

std::optional<fw::Scopes> admit(std::string_view command, std::string_view) {
    if (command.starts_with("plugin:event|")) return fw::Scopes{};
    return std::nullopt;
}

// The GTK thread's processor time so far, in ms: what a large call costs the window, whatever
// else the machine is doing.
pthread_t gtk_thread;
double gtk_thread_cpu_ms() {
    clockid_t clock;
    if (pthread_getcpuclockid(gtk_thread, &clock) != 0) return -1;
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return -1;
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

bool handle(fw::Invocation& inv) {
    const std::string& c = inv.command;
    auto responder = inv.responder;
    fw::AppHandle* app = inv.app;
    if (c == "echo") {
        responder->resolve(std::move(std::get<Json>(inv.payload)));
    } else if (c == "reverse_bytes") {
        auto bytes = *inv.raw_body();
        std::reverse(bytes.begin(), bytes.end());
        responder->resolve_bytes(std::move(bytes));
    } else if (c == "header") {
        const std::string* h = inv.header("x-file-name");
        responder->resolve(h ? Json(*h) : Json(nullptr));
    } else if (c == "gtk_cpu_ms") {
        responder->resolve(gtk_thread_cpu_ms());
    } else if (c == "sink") {
        // Takes anything and answers with its size.
        const auto* raw = inv.raw_body();
        responder->resolve(raw ? raw->size() : inv.json_args()->size());
    } else if (c == "emit_back") {
        // From another thread, as the program's readers emit.
        std::thread([app, responder, payload = std::move(std::get<Json>(inv.payload))] {
            app->emit("test://back", payload);
            responder->resolve_null();
        }).detach();
    } else if (c == "fail") {
        responder->reject("bad thing");
    } else if (c == "drop") {
        // Answered by nobody, on another thread.
        std::thread([r = std::move(inv.responder)]() mutable { r.reset(); }).detach();
    } else if (c == "channel") {
        auto id = fw::channel_id_of((*inv.json_args())["onMessage"]);
        std::thread([app, id, responder] {
            responder->resolve_null();
            for (int i = 0; i < 50; ++i) app->send_to_channel(*id, i);
            app->end_channel(*id);
        }).detach();
    } else if (c == "channel_flood") {
        // More messages than one batch holds, one larger than a batch's bytes, then the end.
        auto id = fw::channel_id_of((*inv.json_args())["onMessage"]);
        std::thread([app, id, responder] {
            responder->resolve_null();
            for (int i = 0; i < 2000; ++i) {
                if (i == 1000) {
                    app->send_to_channel(*id, std::string(700 * 1024, 'w'));
                } else {
                    app->send_to_channel(*id, i);
                }
            }
            app->end_channel(*id);
        }).detach();
    } else if (c == "emit_pings") {
        std::thread([app, responder] {
            for (int i = 0; i < 100; ++i) app->emit("test://ping", i);
            responder->resolve_null();
        }).detach();
    } else if (c == "listened") {
        {
            std::lock_guard lock(listened_mutex);
            listened = true;
        }
        listened_changed.notify_all();
        responder->resolve_null();
    } else if (c == "after_load") {
        // Answers once the main view's load has finished (the app's own handler of that ran
        // first: it was connected first).
        auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(app->window("main")->native_handle())));
        if (!webkit_web_view_is_loading(view)) {
            responder->resolve_null();
            return true;
        }
        using Waiting = decltype(responder);
        g_signal_connect_data(view, "load-changed",
                              G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                                  if (event != WEBKIT_LOAD_FINISHED) return;
                                  auto* waiting = static_cast<Waiting*>(data);
                                  (*waiting)->resolve_null();
                                  g_signal_handlers_disconnect_by_data(v, data);
                                  delete waiting;
                              }),
                              new Waiting(responder), nullptr, GConnectFlags{});
    } else if (c == "emit_early") {
        app->emit("test://early", 1);
        responder->resolve_null();
    } else if (c == "emit_once") {
        app->emit("test://once", 1);
        responder->resolve_null();
    } else if (c == "close_aside") {
        // The second window closed as its close button closes it, with nobody keeping it. Told
        // whether it went once the request has been handled: what follows it on this thread.
        fw::Window* w = app->window("aside");
        if (!w) {
            responder->reject("no window aside");
            return true;
        }
        auto destroyed = std::make_shared<bool>(false);
        w->add_listener([app, responder, destroyed](const fw::WindowEvent& e) {
            if (e.kind == fw::WindowEvent::Kind::Destroyed) *destroyed = true;
            if (e.kind == fw::WindowEvent::Kind::CloseRequested)
                app->run_on_main_thread([responder, destroyed] { responder->resolve(*destroyed); });
        });
        w->close();
    } else if (c == "report") {
        int failed = 0;
        for (auto& [name, value] : inv.json_args()->items()) {
            bool ok = value == Json(true);
            failed += ok ? 0 : 1;
            std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", name.c_str(), ok ? "" : ": ",
                        ok ? "" : value.dump().c_str());
        }
        const bool counted = inv.json_args()->size() > 0;
        responder->resolve_null();
        // Every request the page made is answered now, this one too: the view lets each go once
        // it has read the answer, and so must we. A request held per asset or per call would
        // keep its view's memory for the life of the window.
        std::thread([app, failed, counted] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (requests_alive() > 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            app->run_on_main_thread([app, failed, counted] {
                const int left = requests_alive();
                const bool seen = most_requests_alive > 0;
                std::printf("%s every request let go (%d left of %d)\n", left == 0 && seen ? "ok  " : "FAIL",
                            left, requests_made.load());
                const int all_failed = failed + (left == 0 && seen ? 0 : 1);
                std::printf("%d failed\n", all_failed);
                std::fflush(stdout);
                app->request_exit(all_failed == 0 && counted ? 0 : 1);
            });
        }).detach();
        std::printf("%zu checks, %d failed\n", inv.json_args()->size(), failed);
        std::fflush(stdout);
    } else {
        return false;
    }
    return true;
}
}  // namespace

int main() {
    gtk_thread = pthread_self();
    count_requests();
    fw::AppBuilder builder;
    builder.invoke_handler(handle);
    fw::AppOptions options;
    options.origin = "vistrel://localhost";
    options.windows.push_back(
        {.label = "main", .url = "index.html", .title = "bridge check", .width = 640, .height = 480});
    options.windows.push_back(
        {.label = "aside", .url = "aside.html", .title = "aside", .width = 320, .height = 240});
    options.data_dir = std::filesystem::path(VISTREL_TEST_HOME) / "data";
    options.cache_dir = std::filesystem::path(VISTREL_TEST_HOME) / "cache";
    options.serve_asset = serve_asset;
    options.admit = admit;
    options.argv = {"bridge_page_app"};
    options.max_parcel_bytes = std::size_t{4} << 20;
    auto status = fw::run_application(std::move(builder), std::move(options));
    return status ? *status : 2;
}
