/*
 * Binds the commands between the page and the MCP call host: ready marks the host ready, result
 * hands one call's text, error flag and image to it, and executable answers this process's own
 * path.
 */
#include "app/command.hpp"
#include "common/try.hpp"
#include "mcp/host.hpp"
#include "mcp/ipc.hpp"

namespace vistrel::cmd {

void register_mcp_commands(Bodies& bodies) {
    bodies.bind<McpReady>([](CallContext&, const McpReady&) -> Result {
        mcp::call_host().set_ready();
        return Json(nullptr);
    });
    bodies.bind<McpExecutable>([](CallContext&, const McpExecutable&) -> Result {
        auto path = TRY(mcp::proc_exe_path("self"));
        return Json(path);
    });
    bodies.bind<McpResult>([](CallContext&, const McpResult& a) -> Result {
        mcp::call_host().deliver_result(a.id, a.text, a.is_error, a.image_png);
        return Json(nullptr);
    });
}

}  // namespace vistrel::cmd
