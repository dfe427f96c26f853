// One start's first moments, as the program's: the shared classes set up first, then the
// single-instance decision (its bus thread connects while this thread waits), then the keyring
// read of the session record and the websocket plugin's loop thread, both doing their first-time
// setup at the same moment. Prints "started" and ends with 0 once both are done; a start that
// hangs never prints. Each probe asks for a name of its own, so that probes side by side all run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/shared_types.hpp"
#include "context/values.hpp"
#include "plugins/websocket.hpp"
#include "secure_store/secure_store.hpp"
#include "shell/single_instance.hpp"

int main() {
    vistrel::set_up_shared_types();
    auto instance = vistrel::shell::SingleInstance::acquire(
        "com.merovant.vistrel.StartProbe.p" + std::to_string(::getpid()), {}, "", {});
    if (instance.role == vistrel::shell::SingleInstance::Role::Handed) return 1;
    std::thread keyring([] {
        (void)vistrel::secure_store::read_secret(vistrel::secure_store::default_keyring(),
                                                 vistrel::values::session_key);
    });
    // The program's start goes on after a while without the loop; here a loop that never starts
    // must show as a hang.
    auto websocket = vistrel::plugins::make_websocket_plugin({.start_limit = std::chrono::hours(1)});
    keyring.join();
    std::puts("started");
    std::fflush(stdout);
    // The plugin's loop thread is left running, as the program leaves it.
    std::_Exit(0);
}
