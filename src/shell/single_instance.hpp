#pragma once
// One instance per session: the first launch owns a well-known name on the session bus; a later
// launch hands its argument list and working folder (as raw bytes) to the owner and exits 0.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/plugin.hpp"

namespace vistrel::bus {
class BusThread;
}

namespace vistrel::shell {

// Runs on the bus thread of the first instance for every later launch.
using HandoverFn = std::function<void(std::vector<std::string> args, std::string cwd)>;

// "com.merovant.vistrel.SingleInstance" for "com.merovant.vistrel".
std::string single_instance_name(std::string_view identifier);

// The owner's object on the bus: one method, a later launch's arguments and working folder.
inline constexpr const char* single_instance_xml =
    "<node><interface name='com.merovant.vistrel.SingleInstance'>"
    "<method name='Handover'><arg type='aay' name='args' direction='in'/>"
    "<arg type='ay' name='cwd' direction='in'/></method></interface></node>";

class SingleInstance {
  public:
    enum class Role {
        First,   // owns the name and receives later launches
        Handed,  // another instance owns it and got our arguments
        Alone,   // no session bus: the program runs without the guarantee
    };
    struct Outcome {
        Role role = Role::Alone;
        std::unique_ptr<SingleInstance> owner;  // set for First; keeps the name while it lives
        std::string detail;                     // why Alone, or a hand-over problem
    };

    // A later launch's arguments and working folder.
    struct Handover {
        std::vector<std::string> args;
        std::string cwd;
    };

    // Without `on_handover`, later launches wait for `deliver_to`.
    static Outcome acquire(std::string_view identifier, const std::vector<std::string>& args,
                           const std::string& cwd, HandoverFn on_handover);
    ~SingleInstance();

    // Where later launches go from now on; answers those that came before, for the caller to
    // hand to `target` where it can take them.
    std::vector<Handover> deliver_to(HandoverFn target);

  private:
    SingleInstance() = default;
    void handover(std::vector<std::string> args, std::string cwd);
    std::unique_ptr<bus::BusThread> m_bus;
    std::mutex m_lock;
    HandoverFn m_on_handover;
    std::vector<Handover> m_waiting;
    unsigned m_registration = 0;
};

// The decision for this process, made before the toolkit starts, on the calling thread (the bus
// thread it starts does its work while the caller waits): a later launch hands its arguments
// over and the process ends here with status 0; the process that goes on gets the outcome to
// give its plugin, which sends later launches to the window once the application runs.
SingleInstance::Outcome decide_single_instance();

// The "single-instance" plugin. Its setup makes the decision: a later launch hands over and the
// process ends with status 0 there, before any window exists; the process that goes on to run
// (the first, or one without a session bus) calls `on_running` there, on the main thread, so
// work that only the running instance should do (the keyring) starts only once that is known.
class SingleInstancePlugin : public fw::Plugin {
  public:
    using Callback = std::function<void(fw::AppHandle& app, std::vector<std::string> args, std::string cwd)>;
    SingleInstancePlugin(std::vector<std::string> args, Callback callback,
                         std::function<void()> on_running = {});
    // With the decision already made (`decide_single_instance`): setup only takes it over.
    SingleInstancePlugin(Callback callback, SingleInstance::Outcome decided);
    ~SingleInstancePlugin() override;
    std::string_view name() const override { return "single-instance"; }
    void setup(fw::AppHandle& app) override;
    bool handle(std::string_view, fw::Invocation&, const fw::Scopes&) override { return false; }

  private:
    std::vector<std::string> m_args;
    Callback m_callback;
    std::function<void()> m_on_running;
    std::unique_ptr<SingleInstance> m_owner;
    std::optional<SingleInstance::Outcome> m_decided;
};

// The second-launch callback: the deep-link plugin gets the arguments (a lone link of our
// scheme becomes "deep-link://new-url"), then the main window comes forward.
void on_second_instance(fw::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// The plugin for this process: its own arguments and on_second_instance.
std::unique_ptr<SingleInstancePlugin> make_single_instance_plugin(std::function<void()> on_running = {});
// The same with the decision made before the application started.
std::unique_ptr<SingleInstancePlugin> make_single_instance_plugin(SingleInstance::Outcome decided);

}  // namespace vistrel::shell
