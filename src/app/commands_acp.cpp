#include "acp/agents.hpp"
#include "app/command.hpp"
#include "common/try.hpp"

namespace vistrel::cmd {

// Binds the bodies of this area's commands.
void register_acp_commands(Bodies& bodies) {
    bodies.bind<AcpEngines>([](CallContext&, const AcpEngines&) -> Result { return acp::engines(); });
    bodies.bind<AcpStart>([](CallContext& call, const AcpStart& a) -> Result {
        auto handle = TRY(acp::start(call.app, a.engine, a.cwd));
        return Json(handle);
    });
    bodies.bind<AcpSend>([](CallContext&, const AcpSend& a) -> Result {
        TRY(acp::send(a.handle, a.message));
        return Json(nullptr);
    });
    bodies.bind<AcpStop>([](CallContext&, const AcpStop& a) -> Result {
        acp::stop(a.handle);
        return Json(nullptr);
    });
    bodies.bind<AcpList>([](CallContext&, const AcpList&) -> Result {
        Json handles = Json::array();
        for (auto& h : acp::running()) handles.push_back(std::move(h));
        return handles;
    });
}

}  // namespace vistrel::cmd
