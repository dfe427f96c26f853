/*
 * Binds local_engine_status to the local engine module's status job, whose result is the command's
 * answer.
 */
#include "lib/command.hpp"
#include "local_engine/local_engine.hpp"

namespace vistrel::cmd {

void register_local_engine_commands(Registry& registry) {
    registry.set("local_engine_status",
                 [](CallContext&, const Args&) -> Result { return local_engine::local_engine_status_job(); });
}

}  // namespace vistrel::cmd
