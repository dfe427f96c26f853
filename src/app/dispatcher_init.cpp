/*
 * Binds the command bodies, then calls register_all_commands with the same table, once per process
 * however many threads call it.
 */
#include <mutex>

#include "app/commands.hpp"
#include "app/dispatcher.hpp"
#include "app/dispatcher_bodies.hpp"

namespace vistrel::cmd {

void init_dispatcher() {
    static std::once_flag once;
    std::call_once(once, [] {
        bind_dispatcher_bodies(command_bodies());
        register_all_commands(command_bodies());
    });
}

}  // namespace vistrel::cmd
