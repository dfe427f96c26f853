/*
 * Sets up the websocket types, then the secure-store client types, on the calling thread.
 */
#include "app/shared_types.hpp"

#include "plugins/websocket.hpp"
#include "secure_store/secure_store.hpp"

namespace vistrel {

void set_up_shared_types() {
    plugins::set_up_websocket_types();
    secure_store::set_up_client_types();
}

}  // namespace vistrel
