#pragma once
// The application handle every part of the program gets: events to the page, work for the GTK
// thread, the main window, exit and restart, callback channels and the resource table.
// Plain C++: tests use a fake of it, and nothing here pulls in GTK.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "common/json.hpp"

namespace vistrel::fw {

class ResourceTable;
class StateManager;
class Window;
class Plugin;

class AppHandle {
  public:
    virtual ~AppHandle() = default;

    // Sends `event` with `payload` to every webview of the application. Any thread; the events
    // of one thread arrive in the order they were sent. The page gets {event, id, payload}.
    virtual void emit(std::string_view event, const Json& payload) = 0;
    // The same, taking the payload over instead of copying it (a large payload sent from the GTK
    // thread is then not copied there).
    virtual void emit(std::string_view event, Json&& payload) {
        emit(event, static_cast<const Json&>(payload));
    }

    // Whether a page listens to `event` now. A page that reloads, or whose part that listens has
    // not started yet, does not: an event sent to it then reaches nobody. Any thread.
    virtual bool listened(std::string_view /*event*/) const { return true; }
    // How many times a page that listened to `event` went away (reloaded, navigated, closed)
    // with its listeners. When it changes, what was sent to that page and not answered yet will
    // never be answered. Any thread.
    virtual std::uint64_t listeners_gone(std::string_view /*event*/) const { return 0; }

    // Runs `fn` on the GTK main thread, later (never inside this call).
    virtual void run_on_main_thread(std::function<void()> fn) = 0;

    // Looks up the main window (the first one the application was built with) and asks it to
    // unminimize, show and take the focus, ignoring the failure of each step; nothing happens
    // when there is no such window. Any thread.
    virtual void show_main_window() = 0;

    // Ends the event loop with `code`; the exit hook runs first. Any thread.
    virtual void request_exit(int code) = 0;
    // Exit hook, release of the single-instance name, then the program starts again.
    virtual void request_restart() = 0;

    // Delivers `message` on the callback channel `channel_id` that the page created. Any thread;
    // the page receives a channel's messages in the order of these calls.
    virtual void send_to_channel(std::uint64_t channel_id, const Json& message) = 0;

    // Ends the channel: the page runs the messages sent before and then drops the channel.
    virtual void end_channel(std::uint64_t /*channel_id*/) {}

    // Sends `event` only to the listeners of the webview (or window) labelled `label`.
    virtual void emit_to(std::string_view /*label*/, std::string_view event, const Json& payload) {
        emit(event, payload);
    }
    virtual void emit_to(std::string_view label, std::string_view event, Json&& payload) {
        emit_to(label, event, static_cast<const Json&>(payload));
    }

    // The window with that label, or nullptr. GTK main thread only, like every Window method.
    virtual Window* window(std::string_view /*label*/) { return nullptr; }

    // Adds a plugin to the running application (the setup step's updater and autostart).
    // GTK main thread only; the plugin's setup runs at once. False when the name is taken.
    virtual bool add_plugin(std::unique_ptr<Plugin> /*plugin*/) { return false; }

    // Objects that live between commands (an HTTP response being read, an update being
    // downloaded), addressed by the page with a numeric resource id.
    virtual ResourceTable& resources() = 0;

    // Managed state registered while the application was built (the chat connections).
    virtual StateManager& state() = 0;
};

// What an area needs when all it does is send events; tests pass a lambda that records them.
using EmitFn = std::function<void(std::string_view event, const Json& payload)>;

inline EmitFn emitter_of(AppHandle& app) {
    return [&app](std::string_view event, const Json& payload) { app.emit(event, payload); };
}

}  // namespace vistrel::fw
