#pragma once
// The one small interface every framework plugin implements. The bridge checks the window's
// permissions before a plugin sees a command, so no plugin can skip that check.
#include <span>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "framework/core/invocation.hpp"

namespace vistrel::fw {

class AppHandle;

// The allow and deny lists that apply to one admitted call: the scopes of the matching grants
// and the plugin's global scope. Each value is an object such as {"url": "https://*"}.
struct Scopes {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

class Plugin {
  public:
    virtual ~Plugin() = default;
    // The name in "plugin:{name}|{command}", e.g. "http".
    virtual std::string_view name() const = 0;
    // Called once on the main thread when the application is built, before any command.
    virtual void setup(AppHandle& /*app*/) {}
    // Called on the main thread when the application ends, after the exit hook, in the reverse
    // order of registration (the single-instance plugin gives up its bus name here).
    virtual void teardown(AppHandle& /*app*/) {}
    // Called on the main thread for an admitted "plugin:{name}|{command}". Answer through
    // `inv.responder` now or later from any thread (long work goes to the runtime). Return
    // false for a command the plugin does not have: the bridge then answers
    // "Command {name} not found".
    virtual bool handle(std::string_view command, Invocation& inv, const Scopes& scopes) = 0;
    // The commands `handle` takes, from the plugin's table of operations (operations.hpp). The
    // window's grants are checked against these lists, so a grant cannot name a command no plugin has.
    virtual std::span<const std::string_view> operations() const { return {}; }
};

}  // namespace vistrel::fw
