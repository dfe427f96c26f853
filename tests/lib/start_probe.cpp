// One start's first moments, as the program's: the shared classes set up first, then the keyring
// read of the session record and the websocket plugin's loop thread, both doing their first-time
// setup at the same moment (the program no longer overlaps them; this probe does on purpose).
// Prints "started" and ends with 0 once both are done; a start that hangs never prints.
#include <cstdio>
#include <thread>

#include "context/values.hpp"
#include "lib/shared_types.hpp"
#include "plugins/websocket.hpp"
#include "secure_store/secure_store.hpp"

int main() {
    vistrel::set_up_shared_types();
    std::thread keyring([] {
        (void)vistrel::secure_store::read_secret(vistrel::secure_store::default_keyring(),
                                                 vistrel::values::session_key);
    });
    auto websocket = vistrel::plugins::make_websocket_plugin(vistrel::plugins::WebsocketTimings{});
    keyring.join();
    std::puts("started");
    std::fflush(stdout);
    // The plugin's loop thread is left running, as the program leaves it.
    std::_Exit(0);
}
