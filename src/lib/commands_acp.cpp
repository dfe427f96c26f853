/*
 * Binds the bodies of the acp_ commands, each of which passes its arguments to the acp module and
 * turns the outcome into the command's JSON answer.
 */
#include "acp/agents.hpp"
#include "common/try.hpp"
#include "lib/command.hpp"

namespace vistrel::cmd {

// Binds the bodies of this area's commands.
void register_acp_commands(Registry& registry) {
    registry.set("acp_engines", [](CallContext&, const Args&) -> Result { return acp::engines(); });
    registry.set("acp_start", [](CallContext& call, const Args& args) -> Result {
        // TRY returns the start error as the answer; on success the handle is answered as JSON.
        auto handle = TRY(acp::start(call.app, args.text("engine"), args.text("cwd")));
        return Json(handle);
    });
    registry.set("acp_send", [](CallContext&, const Args& args) -> Result {
        // message is the Value kind, so the JSON the page sent is passed on unchanged.
        TRY(acp::send(args.text("handle"), args.json("message")));
        return Json(nullptr);
    });
    registry.set("acp_stop", [](CallContext&, const Args& args) -> Result {
        // acp::stop's outcome is not inspected; every call answers null.
        acp::stop(args.text("handle"));
        return Json(nullptr);
    });
}

}  // namespace vistrel::cmd
