#include "lib/dispatcher.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include "framework/core/app_handle.hpp"
#include "framework/core/runtime.hpp"
#include "lib/args.hpp"
#include "lib/command_table.hpp"
#include "lib/dispatcher_bodies.hpp"

namespace vistrel::cmd {
namespace {

// Bound once while the application is built, before the first request; read-only afterwards.
std::array<Body, kCommandCount>& bodies() {
    static std::array<Body, kCommandCount> table;
    return table;
}

class TableRegistry final : public Registry {
  public:
    void set(std::string_view name, Body body) override {
        const CommandSpec* entry = find_command(name);
        if (!entry) {
            std::fprintf(stderr, "binding a body to `%.*s`, which is not a command of the table\n",
                         static_cast<int>(name.size()), name.data());
            std::abort();
        }
        bodies()[command_index(*entry)] = std::move(body);
    }
};

// Reads the arguments, runs the body and answers: exactly one answer, whatever happens.
void run_call(const CommandSpec& entry, fw::Invocation& inv) {
    fw::Responder* responder = inv.responder.get();
    if (!responder) return;
    try {
        auto args = read_arguments(entry, inv);
        if (!args) {
            responder->reject(std::move(args.error()));
            return;
        }
        const Body& body = bodies()[command_index(entry)];
        if (!body) {
            responder->reject(not_available_text(entry.name));
            return;
        }
        if (!inv.app) {
            responder->reject(std::string(entry.name) + " was called without an application");
            return;
        }
        CallContext call{*inv.app};
        Result result = body(call, **args);
        if (result) {
            responder->resolve(std::move(*result));
        } else {
            responder->reject(std::move(result.error()));
        }
    } catch (const std::exception& e) {
        responder->reject(e.what());
    } catch (...) {
        responder->reject(std::string(entry.name) + " failed");
    }
}

}  // namespace

std::string not_available_text(std::string_view name) {
    return std::string(name) + " is not available in this build";
}

Registry& body_registry() {
    static TableRegistry registry;
    return registry;
}

void bind_dispatcher_bodies(Registry& registry) {
    registry.set("show_window", [](CallContext& call, const Args&) -> Result {
        call.app.show_main_window();
        return Json(nullptr);
    });
}

bool dispatch_command(fw::Invocation& inv) {
    const CommandSpec* entry = find_command(inv.command);
    if (!entry) return false;
    if (entry->exec == Exec::Inline) {
        run_call(*entry, inv);
        return true;
    }
    // The task owns the request from here on; the caller's copy is left empty.
    auto owned = std::make_shared<fw::Invocation>(std::move(inv));
    auto job = [entry, owned] { run_call(*entry, *owned); };
    // Task and blocking-task bodies alike are plain functions that wait for their work (a
    // network answer, the keyring, a child process), so both run on the blocking pool; a
    // runtime worker must never wait.
    rt::spawn_blocking(std::move(job));
    return true;
}

}  // namespace vistrel::cmd
