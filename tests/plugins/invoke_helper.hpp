#pragma once
// Calls a plugin command the way the bridge does and waits for its one answer.
#include <chrono>
#include <future>
#include <memory>

#include "framework/core/invocation.hpp"
#include "framework/core/plugin.hpp"
#include "support/fake_app.hpp"
#include "support/wait_limit.hpp"

namespace vistrel::testing {

struct PluginCall {
    std::shared_ptr<std::promise<fw::Answer>> promise = std::make_shared<std::promise<fw::Answer>>();
    std::future<fw::Answer> future = promise->get_future();
    bool handled = false;

    fw::Answer wait(std::chrono::seconds limit = wait_limit) {
        if (future.wait_for(limit) != std::future_status::ready) {
            fw::Answer a;
            a.kind = fw::Answer::Kind::Error;
            a.value = "test: no answer in time";
            return a;
        }
        return future.get();
    }
};

inline PluginCall call_plugin(fw::Plugin& plugin, FakeApp& app, std::string_view command, Json args,
                              const fw::Scopes& scopes = {}) {
    PluginCall call;
    fw::Invocation inv;
    inv.command = "plugin:" + std::string(plugin.name()) + "|" + std::string(command);
    inv.payload = std::move(args);
    inv.app = &app;
    auto promise = call.promise;
    inv.responder =
        std::make_shared<fw::Responder>([promise](fw::Answer a) { promise->set_value(std::move(a)); });
    call.handled = plugin.handle(command, inv, scopes);
    return call;
}

inline std::string answer_text(const fw::Answer& a) {
    if (a.kind == fw::Answer::Kind::Bytes) return std::string(a.bytes.begin(), a.bytes.end());
    return to_json(a.value);
}

}  // namespace vistrel::testing
