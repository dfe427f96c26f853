/*
 * Binds the dispatcher's own bodies and then every command into the body registry, once per
 * process, however many threads call it.
 */
#include <mutex>

#include "lib/commands.hpp"
#include "lib/dispatcher.hpp"
#include "lib/dispatcher_bodies.hpp"

namespace vistrel::cmd {

void init_dispatcher() {
    static std::once_flag once;
    std::call_once(once, [] {
        bind_dispatcher_bodies(body_registry());
        register_all_commands(body_registry());
    });
}

}  // namespace vistrel::cmd
