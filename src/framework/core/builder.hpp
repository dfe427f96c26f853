#pragma once
// What the application is made of before it runs: its plugins in order, its managed state and
// the hooks the program installs. The platform layer (framework/platform/application.hpp)
// turns a builder and the application context into the running application.
#include <any>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "framework/core/app_handle.hpp"
#include "framework/core/invocation.hpp"
#include "framework/core/plugin.hpp"
#include "framework/core/state.hpp"
#include "framework/core/window.hpp"

namespace vistrel::fw {

enum class RunEvent {
    Ready,          // the event loop runs; the windows exist and setup has run
    ExitRequested,  // an exit was asked for; the loop still runs
    Exit,           // the loop is ending: last chance to clean up
};

using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;
using WindowEventHook = std::function<void(Window&, WindowEvent&)>;
using InvokeHandler = std::function<bool(Invocation&)>;
// Runs on the blocking pool for a call whose body was large, after its body was read and before
// it is routed (in its turn, on the GTK thread): what it returns reaches the invoke handler as
// `Invocation::prepared`, so that the size-dependent reading of arguments is done off the GTK
// thread. It may take from `payload` what it keeps.
using PrepareHandler =
    std::function<std::any(const std::string& command, std::variant<Json, RawBody>& payload)>;
using RunEventHook = std::function<void(AppHandle&, RunEvent)>;

class AppBuilder {
  public:
    AppBuilder() : m_state(std::make_shared<StateManager>()) {}

    // Plugins see commands in registration order of their names; a second plugin of a name
    // that is taken is dropped.
    AppBuilder& plugin(std::unique_ptr<Plugin> p) {
        if (p) m_plugins.push_back(std::move(p));
        return *this;
    }
    template <class T>
    AppBuilder& manage(std::shared_ptr<T> value) {
        m_state->manage<T>(std::move(value));
        return *this;
    }
    AppBuilder& setup(SetupHook hook) {
        m_setup = std::move(hook);
        return *this;
    }
    AppBuilder& on_window_event(WindowEventHook hook) {
        m_window_event = std::move(hook);
        return *this;
    }
    AppBuilder& invoke_handler(InvokeHandler handler) {
        m_invoke = std::move(handler);
        return *this;
    }
    AppBuilder& prepare_handler(PrepareHandler handler) {
        m_prepare = std::move(handler);
        return *this;
    }
    AppBuilder& on_run_event(RunEventHook hook) {
        m_run_event = std::move(hook);
        return *this;
    }

    std::vector<std::unique_ptr<Plugin>>& plugins() { return m_plugins; }
    const std::shared_ptr<StateManager>& state() const { return m_state; }
    const SetupHook& setup_hook() const { return m_setup; }
    const WindowEventHook& window_event_hook() const { return m_window_event; }
    const InvokeHandler& invoke() const { return m_invoke; }
    const PrepareHandler& prepare() const { return m_prepare; }
    const RunEventHook& run_event_hook() const { return m_run_event; }

  private:
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    std::shared_ptr<StateManager> m_state;
    SetupHook m_setup;
    WindowEventHook m_window_event;
    InvokeHandler m_invoke;
    PrepareHandler m_prepare;
    RunEventHook m_run_event;
};

}  // namespace vistrel::fw
