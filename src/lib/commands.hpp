#pragma once
// Each area binds the bodies of its commands here; the application builder calls them all.
#include "lib/command.hpp"

namespace vistrel::cmd {

void register_shell_commands(
    Registry& registry);  // keyring, sign-in, downloads, notify, tray, deep links, window
void register_mcp_commands(Registry& registry);           // mcp_ready, mcp_executable, mcp_result
void register_aitools_commands(Registry& registry);       // aitools_*
void register_computer_use_commands(Registry& registry);  // computer_use_*
void register_local_engine_commands(Registry& registry);  // local_engine_status
void register_acp_commands(Registry& registry);           // acp_*
void register_lima_commands(Registry& registry);          // lima_*
void register_broker_commands(Registry& registry);        // broker_*
void register_plim_commands(Registry& registry);          // plim_*

inline void register_all_commands(Registry& registry) {
    register_shell_commands(registry);
    register_mcp_commands(registry);
    register_aitools_commands(registry);
    register_computer_use_commands(registry);
    register_local_engine_commands(registry);
    register_acp_commands(registry);
    register_lima_commands(registry);
    register_broker_commands(registry);
    register_plim_commands(registry);
}

}  // namespace vistrel::cmd
