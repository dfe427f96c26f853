/*
 * Binds the plim_ chat commands. Commands that need a chat first fetch the Connections table from
 * the application's managed state, and those that use an open chat find its session by the
 * "connection" key through with_session, so plim_open must have stored that connection first.
 * plim_resolve_link and plim_user_agent need no connection.
 */
#include <memory>

#include "common/try.hpp"
#include "framework/core/app_handle.hpp"
#include "framework/core/state.hpp"
#include "lib/command.hpp"
#include "plim/chat_link.hpp"
#include "plim/chat_open.hpp"
#include "plim/connections.hpp"
#include "plim/event_signing.hpp"
#include "plim/nip44.hpp"
#include "plim/platform_http.hpp"

namespace vistrel::cmd {
namespace {

// The table is registered while the application is built; without it no chat can be open.
std::expected<std::shared_ptr<plim::Connections>, std::string> connections_of(CallContext& call) {
    // get returns a shared pointer that is empty when no Connections table was registered.
    auto connections = call.app.state().get<plim::Connections>();
    if (!connections) return std::unexpected(std::string("chat connections are not available"));
    return connections;
}

// Looks the connection's session up and runs `use` on the command's own reference to it.
template <class Use>
Result with_session(CallContext& call, const Args& args, Use use) {
    // Each TRY answers its error text at once, so a missing table or an unknown connection never
    // reaches use.
    auto connections = TRY(connections_of(call));
    // The session is found by the command's "connection" argument, which every command using
    // with_session reads.
    auto session = TRY(connections->session(args.text("connection")));
    // use runs inside this call while session is held, so it can borrow the session and the
    // command's arguments by reference.
    auto result = TRY(use(*session));
    // The value of a successful use becomes the JSON answer.
    return Json(std::move(result));
}

}  // namespace

// Binds the bodies of this area's commands.
void register_plim_commands(Registry& registry) {
    registry.set("plim_resolve_link", [](CallContext&, const Args& args) -> Result {
        // Resolves the link against the platform endpoints; the resolver's outcome is the answer
        // as it stands.
        return plim::resolve_chat_link(plim::platform_endpoints(), args.text("link"));
    });
    registry.set("plim_open", [](CallContext& call, const Args& args) -> Result {
        auto connections = TRY(connections_of(call));
        // displayName is optional; absent, it goes into the request as an empty optional.
        const plim::OpenRequest request{args.text("clientKey"), args.text("token"),
                                        args.opt_text("displayName")};
        // Opens the chat and stores it under the "connection" key that later plim_ calls use.
        return plim::open_and_store(*connections, args.text("connection"), plim::platform_endpoints(),
                                    request, plim::steady_open_clock());
    });
    registry.set("plim_close", [](CallContext& call, const Args& args) -> Result {
        auto connections = TRY(connections_of(call));
        // The outcome of close is not inspected, so every call that finds the table answers null.
        connections->close(args.text("connection"));
        return Json(nullptr);
    });
    registry.set("plim_sign", [](CallContext& call, const Args& args) -> Result {
        // The lambda captures args by reference, which stays valid because with_session calls it
        // before returning.
        return with_session(call, args, [&](const plim::ChatSession& session) {
            return plim::sign_event(session, args.event("event"));
        });
    });
    registry.set("plim_encrypt_self", [](CallContext& call, const Args& args) -> Result {
        return with_session(call, args, [&](const plim::ChatSession& session) {
            return plim::nip44::encrypt_self(session, args.text("plaintext"));
        });
    });
    registry.set("plim_decrypt_self", [](CallContext& call, const Args& args) -> Result {
        return with_session(call, args, [&](const plim::ChatSession& session) {
            return plim::nip44::decrypt_self(session, args.text("payload"));
        });
    });
    registry.set("plim_user_agent", [](CallContext&, const Args&) -> Result {
        // Answers the fixed user agent constant as a JSON string.
        return Json(std::string(plim::platform_user_agent));
    });
}

}  // namespace vistrel::cmd
