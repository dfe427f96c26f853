#include "lib/command.hpp"

namespace vistrel::cmd {

// Binds the bodies of this area's commands.
void register_shell_commands(Registry& registry) { (void)registry; }

}  // namespace vistrel::cmd
