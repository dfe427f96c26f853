// A test build: the program takes its service addresses, the CA its fakes use and the scopes
// they need from its environment, lets WebKitWebDriver drive it, and answers a few commands
// that let end-to-end tests act as the desktop would.
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "common/test_hooks.hpp"
#include "framework/core/app_handle.hpp"
#include "framework/core/window.hpp"
#include "main/build_hooks.hpp"

namespace vistrel {
namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// Read at each use, so a test may change them while the program runs.
class EnvironmentHooks final : public TestHooks {
  public:
    std::optional<std::string> platform_api_base() const override {
        auto base = env("VISTREL_TEST_PLATFORM_API_BASE");
        return base && !base->empty() ? base : std::nullopt;
    }
    std::optional<std::string> page_platform_origin() const override {
        auto origin = env("VISTREL_TEST_PLATFORM");
        return origin && !origin->empty() ? origin : std::nullopt;
    }
    std::optional<std::string> platform_ca_file() const override {
        return env("VISTREL_TEST_PLATFORM_CA_FILE");
    }
    std::optional<std::string> ca_file() const override { return env("VISTREL_TEST_CA_FILE"); }
    std::optional<std::string> updater_endpoint() const override {
        return env("VISTREL_TEST_UPDATER_ENDPOINT");
    }
    std::optional<std::string> updater_public_key() const override {
        return env("VISTREL_TEST_UPDATER_PUBKEY");
    }
    bool loopback_updates() const override { return true; }
    // Patterns separated by blanks.
    std::vector<std::string> extra_http_scope() const override {
        std::vector<std::string> out;
        std::string list = env("VISTREL_TEST_HTTP_SCOPE").value_or("");
        std::size_t pos = 0;
        while (pos < list.size()) {
            std::size_t end = list.find_first_of(" \t\n", pos);
            if (end == std::string::npos) end = list.size();
            if (end > pos) out.push_back(list.substr(pos, end - pos));
            pos = end + 1;
        }
        return out;
    }
    bool automation() const override { return true; }
    std::optional<std::string> served_asset_log() const override {
        auto file = env("VISTREL_TEST_ASSET_LOG");
        return file && !file->empty() ? file : std::nullopt;
    }
};

// How long the GTK thread went without running its queue: a thread posts a stamp to it every
// millisecond (one at a time) and keeps the longest wait for one to run. Started by the first
// reset; benchmarks read it around a call.
class MainThreadStalls {
  public:
    void reset(fw::AppHandle& app) {
        {
            std::lock_guard lock(m_mutex);
            m_longest = std::chrono::nanoseconds(0);
            m_samples = 0;
        }
        if (m_started.exchange(true)) return;
        std::thread([this, &app] { probe(app); }).detach();
    }
    Json figures() {
        std::lock_guard lock(m_mutex);
        return Json{{"longest_ms", std::chrono::duration<double, std::milli>(m_longest).count()},
                    {"samples", m_samples}};
    }

  private:
    // A stamp goes through the GTK thread's main loop itself, at the priority input and drawing
    // have: the program's own queue keeps answers and events in order, so a stamp posted there
    // would also wait for a large event still being written out on another thread.
    void probe(fw::AppHandle&) {
        using Clock = std::chrono::steady_clock;
        struct Stamp {
            MainThreadStalls* self;
            Clock::time_point posted;
            std::atomic<bool> ran{false};
        };
        for (;;) {
            auto stamp = std::make_shared<Stamp>(this, Clock::now());
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    Stamp* stamp = static_cast<std::shared_ptr<Stamp>*>(data)->get();
                    const auto waited = Clock::now() - stamp->posted;
                    {
                        std::lock_guard lock(stamp->self->m_mutex);
                        stamp->self->m_longest =
                            std::max(stamp->self->m_longest,
                                     std::chrono::duration_cast<std::chrono::nanoseconds>(waited));
                        stamp->self->m_samples += 1;
                    }
                    stamp->ran.store(true);
                    return G_SOURCE_REMOVE;
                },
                new std::shared_ptr<Stamp>(stamp),
                [](gpointer data) { delete static_cast<std::shared_ptr<Stamp>*>(data); });
            while (!stamp->ran.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::mutex m_mutex;
    std::chrono::nanoseconds m_longest{0};
    std::uint64_t m_samples = 0;
    std::atomic<bool> m_started{false};
};

// Lets an end-to-end test make the native side send an event and act on the window as its
// title bar would.
bool test_command(fw::Invocation& inv) {
    const std::string& name = inv.command;
    fw::AppHandle& app = *inv.app;
    if (name == "test_emit") {
        // The payload is handed over, not copied: the call is done with it.
        Json* args = std::get_if<Json>(&inv.payload);
        const Json* event = args ? json_find(*args, "event") : nullptr;
        Json* payload = args ? json_find(*args, "payload") : nullptr;
        if (!event || !event->is_string()) {
            inv.responder->reject("command test_emit missing required key event");
            return true;
        }
        app.emit(event->get_ref<const std::string&>(), payload ? std::move(*payload) : Json(nullptr));
        inv.responder->resolve_null();
        return true;
    }
    if (name == "test_close_main_window" || name == "test_main_window_visible") {
        fw::Window* window = app.window("main");
        if (!window) {
            inv.responder->reject("no window main");
        } else if (name == "test_close_main_window") {
            window->close();
            inv.responder->resolve_null();
        } else {
            inv.responder->resolve(window->is_visible());
        }
        return true;
    }
    if (name == "test_main_thread_stall") {
        static MainThreadStalls stalls;
        const Json* args = inv.json_args();
        const Json* reset = args ? json_find(*args, "reset") : nullptr;
        if (reset && *reset == Json(true)) {
            stalls.reset(app);
            inv.responder->resolve_null();
        } else {
            inv.responder->resolve(stalls.figures());
        }
        return true;
    }
    if (name == "test_show_main_window") {
        app.show_main_window();
        inv.responder->resolve_null();
        return true;
    }
    return false;
}

}  // namespace

fw::InvokeHandler install_build_hooks() {
    install_test_hooks(std::make_shared<EnvironmentHooks>());
    return test_command;
}

}  // namespace vistrel
