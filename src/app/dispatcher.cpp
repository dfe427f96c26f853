#include "app/dispatcher.hpp"

#include <array>
#include <exception>
#include <memory>
#include <utility>

#include "app/args.hpp"
#include "app/command.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher_bodies.hpp"
#include "framework/core/app_handle.hpp"
#include "framework/core/runtime.hpp"

namespace vistrel::cmd {
namespace {

// Reads the arguments of command C, runs its body and answers: exactly one answer, whatever
// happens.
template <class C>
void run_call(fw::Invocation& inv) {
    fw::Responder* responder = inv.responder.get();
    if (!responder) return;
    try {
        auto args = read_args<C>(inv);
        if (!args) {
            responder->reject(std::move(args.error()));
            return;
        }
        const Bodies& bodies = command_bodies();
        if (!bodies.bound<C>()) {
            responder->reject(not_available_text(C::name));
            return;
        }
        if (!inv.app) {
            responder->reject(std::string(C::name) + " was called without an application");
            return;
        }
        CallContext call{*inv.app};
        Result result = bodies.call(call, *args);
        if (result) {
            responder->resolve(std::move(*result));
        } else {
            responder->reject(std::move(result.error()));
        }
    } catch (const std::exception& e) {
        responder->reject(e.what());
    } catch (...) {
        responder->reject(std::string(C::name) + " failed");
    }
}

using Runner = void (*)(fw::Invocation&);

template <class... Cs>
constexpr std::array<Runner, sizeof...(Cs)> runners(CommandList<Cs...>) {
    return {&run_call<Cs>...};
}

// The runner of each command, at its position in the table.
constexpr auto runner_table = runners(Commands{});

}  // namespace

std::string not_available_text(std::string_view name) {
    return std::string(name) + " is not available in this build";
}

Bodies& command_bodies() {
    // Bound once while the application is built, before the first request; read-only afterwards.
    static Bodies bodies;
    return bodies;
}

void bind_dispatcher_bodies(Bodies& bodies) {
    bodies.bind<ShowWindow>([](CallContext& call, const ShowWindow&) -> Result {
        call.app.show_main_window();
        return Json(nullptr);
    });
}

bool dispatch_command(fw::Invocation& inv) {
    const CommandSpec* entry = find_command(inv.command);
    if (!entry) return false;
    const Runner run = runner_table[command_index(*entry)];
    if (entry->exec == Exec::Inline) {
        run(inv);
        return true;
    }
    // The task owns the request from here on; the caller's copy is left empty.
    auto owned = std::make_shared<fw::Invocation>(std::move(inv));
    // Task and blocking-task bodies alike are plain functions that wait for their work (a
    // network answer, the keyring, a child process), so both run on the blocking pool; a
    // runtime worker must never wait.
    fw::spawn_blocking([run, owned] { run(*owned); });
    return true;
}

}  // namespace vistrel::cmd
