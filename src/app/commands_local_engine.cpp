/*
 * Binds the single local_engine_status command, which answers whatever the local engine's status
 * job returns.
 */
#include "app/command.hpp"
#include "local_engine/local_engine.hpp"

namespace vistrel::cmd {

void register_local_engine_commands(Bodies& bodies) {
    bodies.bind<LocalEngineStatus>([](CallContext&, const LocalEngineStatus&) -> Result {
        return local_engine::local_engine_status_job();
    });
}

}  // namespace vistrel::cmd
