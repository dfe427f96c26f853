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
    bodies.bind<AcpSend>([](CallContext& call, const AcpSend& a) -> Result {
        if (auto* line = call.prepared ? std::any_cast<std::string>(call.prepared) : nullptr)
            TRY(acp::send_line(a.handle, std::move(*line)));
        else
            TRY(acp::send(a.handle, a.message));
        return Json(nullptr);
    });
    // A large message is written out off the GTK thread; the sends to one agent keep their order,
    // as calls are routed in turn.
    bodies.bind_preparation<AcpSend>(
        [](const AcpSend& a) -> std::any { return acp::agent_message_line(a.message); });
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
