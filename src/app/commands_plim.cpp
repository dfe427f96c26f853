/*
 * Binds the chat commands. Open, close, sign, encrypt and decrypt fetch the Connections table from
 * managed state and fail with a fixed message if it is absent. Sign, encrypt and decrypt then look
 * up one connection's session through with_session and answer the operation's result as JSON. Link
 * resolution, event verification and the user agent need no connection.
 */
#include <memory>

#include "app/command.hpp"
#include "common/try.hpp"
#include "framework/core/app_handle.hpp"
#include "framework/core/state.hpp"
#include "plim/chat_link.hpp"
#include "plim/chat_open.hpp"
#include "plim/connections.hpp"
#include "plim/event_signing.hpp"
#include "plim/event_verify.hpp"
#include "plim/nip44.hpp"
#include "plim/platform_http.hpp"

namespace vistrel::cmd {
namespace {

// The table is registered while the application is built; without it no chat can be open.
std::expected<std::shared_ptr<plim::Connections>, std::string> connections_of(CallContext& call) {
    // get yields an empty pointer when no Connections was registered, and that becomes an error
    // here rather than a null dereference later.
    auto connections = call.app.state().get<plim::Connections>();
    if (!connections) return std::unexpected(std::string("chat connections are not available"));
    return connections;
}

// Looks the connection's session up and runs `use` on the command's own reference to it.
template <class Use>
Result with_session(CallContext& call, const std::string& connection, Use use) {
    auto connections = TRY(connections_of(call));
    auto session = TRY(connections->session(connection));
    // `use` must return an expected value: its error becomes the command's error, and its value is
    // wrapped in Json.
    auto result = TRY(use(*session));
    return Json(std::move(result));
}

}  // namespace

// Binds the bodies of this area's commands. Those that name a connection work on the
// application's managed Connections.
void register_plim_commands(Bodies& bodies) {
    bodies.bind<PlimResolveLink>([](CallContext&, const PlimResolveLink& a) -> Result {
        return plim::resolve_chat_link(plim::platform_endpoints(), a.link);
    });
    bodies.bind<PlimOpen>([](CallContext& call, const PlimOpen& a) -> Result {
        auto connections = TRY(connections_of(call));
        const plim::OpenRequest request{a.client_key, a.token, a.display_name};
        // The request carries the client key, token and display name, while the connection name,
        // the platform endpoints and the steady clock go to open_and_store separately. Its result
        // is answered unchanged.
        return plim::open_and_store(*connections, a.connection, plim::platform_endpoints(), request,
                                    plim::steady_open_clock());
    });
    bodies.bind<PlimClose>([](CallContext& call, const PlimClose& a) -> Result {
        auto connections = TRY(connections_of(call));
        // Close takes both the connection and the session, and it answers null once the table
        // exists.
        connections->close(a.connection, a.session);
        return Json(nullptr);
    });
    bodies.bind<PlimSign>([](CallContext& call, const PlimSign& a) -> Result {
        return with_session(call, a.connection, [&](const plim::ChatSession& session) {
            return plim::sign_event(session, a.event);
        });
    });
    bodies.bind<PlimEncryptSelf>([](CallContext& call, const PlimEncryptSelf& a) -> Result {
        return with_session(call, a.connection, [&](const plim::ChatSession& session) {
            return plim::nip44::encrypt_self(session, a.plaintext);
        });
    });
    bodies.bind<PlimDecryptSelf>([](CallContext& call, const PlimDecryptSelf& a) -> Result {
        return with_session(call, a.connection, [&](const plim::ChatSession& session) {
            return plim::nip44::decrypt_self(session, a.payload);
        });
    });
    bodies.bind<PlimVerifyEvents>([](CallContext&, const PlimVerifyEvents& a) -> Result {
        auto results = TRY(plim::verify_events(a.events));
        Json answer = Json::array();
        // The answer holds one boolean per event, in the order verify_events returned them; if the
        // whole check fails, that failure is the command's error.
        for (const bool ok : results) answer.push_back(ok);
        return answer;
    });
    bodies.bind<PlimUserAgent>([](CallContext&, const PlimUserAgent&) -> Result {
        return Json(std::string(plim::platform_user_agent));
    });
}

}  // namespace vistrel::cmd
