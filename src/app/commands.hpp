#pragma once
// Each area binds the bodies of its commands here; the application builder calls them all.
#include "app/command.hpp"

namespace vistrel::cmd {

void register_shell_commands(
    Bodies& bodies);                         // keyring, sign-in, downloads, notify, tray, deep links, window
void register_mcp_commands(Bodies& bodies);  // mcp_ready, mcp_executable, mcp_result
void register_aitools_commands(Bodies& bodies);       // aitools_*
void register_computer_use_commands(Bodies& bodies);  // computer_use_*
void register_local_engine_commands(Bodies& bodies);  // local_engine_status
void register_acp_commands(Bodies& bodies);           // acp_*
void register_lima_commands(Bodies& bodies);          // lima_*
void register_broker_commands(Bodies& bodies);        // broker_*
void register_plim_commands(Bodies& bodies);          // plim_*

inline void register_all_commands(Bodies& bodies) {
    register_shell_commands(bodies);
    register_mcp_commands(bodies);
    register_aitools_commands(bodies);
    register_computer_use_commands(bodies);
    register_local_engine_commands(bodies);
    register_acp_commands(bodies);
    register_lima_commands(bodies);
    register_broker_commands(bodies);
    register_plim_commands(bodies);
}

}  // namespace vistrel::cmd
