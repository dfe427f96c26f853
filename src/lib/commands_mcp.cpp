/*
 * Binds the mcp_ commands to the MCP call host: the page signals readiness, asks for the program's
 * own executable path and hands back the results of calls.
 */
#include "common/try.hpp"
#include "lib/command.hpp"
#include "mcp/host.hpp"
#include "mcp/ipc.hpp"

namespace vistrel::cmd {

void register_mcp_commands(Registry& registry) {
    registry.set("mcp_ready", [](CallContext&, const Args&) -> Result {
        // Marks the shared call host ready; the answer is always null.
        mcp::call_host().set_ready();
        return Json(nullptr);
    });
    registry.set("mcp_executable", [](CallContext&, const Args&) -> Result {
        // Asks proc_exe_path with "self"; a failure becomes the command's error text.
        auto path = TRY(mcp::proc_exe_path("self"));
        return Json(path);
    });
    registry.set("mcp_result", [](CallContext&, const Args& args) -> Result {
        // Hands the host the result for call id; imagePng may be absent and is passed as an empty
        // optional.
        mcp::call_host().deliver_result(args.u64("id"), args.text("text"), args.boolean("isError"),
                                        args.opt_text("imagePng"));
        return Json(nullptr);
    });
}

}  // namespace vistrel::cmd
