/*
 * Binds the shell commands: sign-in helpers (PKCE pair and loopback listener), keyring secrets,
 * saving a download, notifications, the tray, the attention count and deep links. Bodies answer
 * JSON objects or arrays where the page needs several values, null where a step only succeeds or
 * fails, and the error text otherwise. save_download depends on a save dialog registered as
 * managed state, and each keyring command uses the default keyring.
 */
#include "common/try.hpp"
#include "deeplink/deeplink.hpp"
#include "downloads/downloads.hpp"
#include "framework/core/app_handle.hpp"
#include "framework/core/state.hpp"
#include "lib/command.hpp"
#include "loopback/loopback.hpp"
#include "notifier/notifier.hpp"
#include "secure_store/secure_store.hpp"
#include "shell/tray.hpp"

namespace vistrel::cmd {
namespace {

// Turns a step that returns nothing on success into a null answer, or its error text.
Result null_or_error(const std::expected<void, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
}

}  // namespace

// Binds the bodies of this area's commands.
void register_shell_commands(Registry& registry) {
    registry.set("pkce_pair", [](CallContext&, const Args&) -> Result {
        auto pair = TRY(loopback::pkce_pair());
        // The three values are answered as one object with the keys verifier, challenge and state.
        return Json{{"verifier", pair.verifier}, {"challenge", pair.challenge}, {"state", pair.state}};
    });
    registry.set("loopback_listen", [](CallContext&, const Args& args) -> Result {
        auto r = TRY(loopback::loopback_listen(args.texts("redirectUris"), args.u64("timeoutSecs")));
        // Answers the listener's id and its redirect_uri as one object.
        return Json{{"id", r.id}, {"redirect_uri", r.redirect_uri}};
    });
    registry.set("loopback_wait", [](CallContext&, const Args& args) -> Result {
        auto r = TRY(loopback::loopback_wait(args.text("id")));
        return Json(r);
    });

    registry.set("secure_get", [](CallContext&, const Args& args) -> Result {
        auto r = TRY(secure_store::read_secret(secure_store::default_keyring(), args.text("key")));
        // A key with no stored secret answers null instead of an error.
        return r ? Json(*r) : Json(nullptr);
    });
    registry.set("secure_set", [](CallContext&, const Args& args) -> Result {
        return null_or_error(secure_store::write_secret(secure_store::default_keyring(), args.text("key"),
                                                        args.text("value")));
    });
    registry.set("secure_delete", [](CallContext&, const Args& args) -> Result {
        return null_or_error(secure_store::delete_secret(secure_store::default_keyring(), args.text("key")));
    });

    registry.set("save_download", [](CallContext& call, const Args& args) -> Result {
        // The program's assembly registers the desktop's dialog as managed state.
        auto dialog = call.app.state().get<downloads::SaveDialog>();
        // Without a registered dialog the call is rejected before the body or header is read.
        if (!dialog) return std::unexpected(std::string("saving files is not available"));
        // The raw request body and the "x-file-name" header are read here because this command has
        // no JSON arguments.
        auto r = TRY(downloads::save_download(&args.raw_body(), args.header("x-file-name"), *dialog));
        // An empty result answers null; otherwise its value is answered as JSON.
        return r ? Json(*r) : Json(nullptr);
    });

    registry.set("notify", [](CallContext& call, const Args& args) -> Result {
        // show's outcome is not inspected; every call answers null.
        notifier::notifier_for(call.app).show(args.text("id"), args.text("title"), args.text("body"));
        return Json(nullptr);
    });

    registry.set("set_tray_items", [](CallContext&, const Args& args) -> Result {
        // Passes the tray records and the decisions count; a failure comes back as the error text.
        return null_or_error(shell::set_tray_items(args.tray_items("items"), args.u32("decisions")));
    });
    registry.set("set_attention_count", [](CallContext& call, const Args& args) -> Result {
        shell::set_attention_count(call.app, args.u32("count"));
        return Json(nullptr);
    });
    registry.set("deeplink_take", [](CallContext&, const Args&) -> Result {
        Json links = Json::array();
        // Moves each link into a JSON array, so no links answers an empty array rather than null.
        for (auto& link : deeplink::deeplink_take()) links.push_back(std::move(link));
        return links;
    });
}

}  // namespace vistrel::cmd
