#pragma once
// The page's websocket connections ("plugin:websocket|connect", "send").
#include <chrono>
#include <memory>
#include <string_view>

#include "framework/core/plugin.hpp"

namespace vistrel::plugins {

struct WebsocketTimings {
    // A ping this often; a second more or less is the same to the peer.
    std::chrono::milliseconds keepalive{std::chrono::seconds(30)};   // mutate: skip (a pace)
    std::chrono::milliseconds dead_after{std::chrono::seconds(75)};  // nothing heard for this long: closed
    // How long the start waits for the plugin's loop thread; past it the start goes on and the
    // error is logged.
    std::chrono::milliseconds start_limit{std::chrono::seconds(20)};
};

// The answer to "connect" and "send" while the plugin's loop thread has not started.
inline constexpr std::string_view not_running = "the websocket client is not running";

// The reason of the close event (code 1006) for a connection that stopped answering.
inline constexpr std::string_view stopped_answering = "the connection stopped answering";

// Sets up, on the calling thread, the classes the plugin's loop thread meets first (the HTTP
// session and the socket addresses it resolves). The start does this on the main thread
// before its threads run, for the reason secure_store::set_up_client_types gives.
void set_up_websocket_types();

// With other times than the program's (make_websocket_plugin() in plugins.hpp).
std::unique_ptr<fw::Plugin> make_websocket_plugin(WebsocketTimings timings);

}  // namespace vistrel::plugins
