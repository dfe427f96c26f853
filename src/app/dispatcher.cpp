#include "app/dispatcher.hpp"

#include <any>
#include <array>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "app/args.hpp"
#include "app/command.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher_bodies.hpp"
#include "framework/core/app_handle.hpp"
#include "framework/core/runtime.hpp"

namespace vistrel::cmd {
namespace {

// The arguments of a call of command C, read off the GTK thread, and what else was made of them
// there for its body (CallContext::prepared).
template <class C>
struct PreparedCall {
    std::expected<C, std::string> args;
    std::any made;
};
template <class C>
using Prepared = std::shared_ptr<PreparedCall<C>>;

template <class C>
std::any prepare_call(std::variant<Json, fw::RawBody>& payload) {
    if constexpr (TakesRawBody<C>) {
        return {};  // the body itself is the argument: nothing to read
    } else {
        fw::Invocation call;
        call.payload = std::move(payload);
        auto prepared = std::make_shared<PreparedCall<C>>(read_args<C>(call));
        payload = std::move(call.payload);
        // The call is routed in its turn afterwards, whichever call was prepared first.
        if (prepared->args) prepared->made = command_bodies().prepare(*prepared->args);
        return Prepared<C>(std::move(prepared));
    }
}

// Reads the arguments of command C (or takes those prepared for it), runs its body and answers:
// exactly one answer, whatever happens. Prepared arguments stay with the invocation, which lets
// them go off the GTK thread.
template <class C>
void run_call(fw::Invocation& inv) {
    fw::Responder* responder = inv.responder.get();
    if (!responder) return;
    try {
        std::optional<std::expected<C, std::string>> read_here;
        const std::expected<C, std::string>* read = nullptr;
        std::any* made = nullptr;
        if (const auto* prepared = std::any_cast<Prepared<C>>(&inv.prepared); prepared && *prepared) {
            read = &(*prepared)->args;
            made = &(*prepared)->made;
        } else {
            read = &read_here.emplace(read_args<C>(inv));
        }
        const auto& args = *read;
        if (!args) {
            responder->reject(args.error());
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
        CallContext call{*inv.app, made};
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
using Preparer = std::any (*)(std::variant<Json, fw::RawBody>&);

template <class... Cs>
constexpr std::array<Runner, sizeof...(Cs)> runners(CommandList<Cs...>) {
    return {&run_call<Cs>...};
}
template <class... Cs>
constexpr std::array<Preparer, sizeof...(Cs)> preparers(CommandList<Cs...>) {
    return {&prepare_call<Cs>...};
}

// The runner and the preparer of each command, at its position in the table.
constexpr auto runner_table = runners(Commands{});
constexpr auto preparer_table = preparers(Commands{});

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

std::any prepare_command(const std::string& name, std::variant<Json, fw::RawBody>& payload) {
    const CommandSpec* entry = find_command(name);
    // A task reads its arguments on the blocking pool anyway.
    if (!entry || entry->exec != Exec::Inline) return {};
    return preparer_table[command_index(*entry)](payload);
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
    // The task holds it alone, so a large payload is let go there, not on the caller's thread
    // whenever the task ends first.
    fw::spawn_blocking([run, owned = std::move(owned)] { run(*owned); });
    return true;
}

}  // namespace vistrel::cmd
