/*
 * Binds the shell's own service commands: the PKCE pair and loopback sign-in, keyring access,
 * saving downloads, notifications, tray items, the attention count and pending deep links. Each
 * body calls one service function and reshapes its outcome into JSON. Void outcomes go through
 * null_or_error, empty optionals answer null, and errors travel back through TRY as the command's
 * error text.
 */
#include "app/command.hpp"
#include "common/try.hpp"
#include "deeplink/deeplink.hpp"
#include "downloads/downloads.hpp"
#include "framework/core/app_handle.hpp"
#include "framework/core/state.hpp"
#include "loopback/loopback.hpp"
#include "notifier/notifier.hpp"
#include "secure_store/secure_store.hpp"
#include "shell/tray.hpp"

namespace vistrel::cmd {
namespace {

// For the calls that return nothing, this answers null on success and the outcome's error text on
// failure.
Result null_or_error(const std::expected<void, std::string>& r) {
    TRY(r);
    return Json(nullptr);
}

}  // namespace

// Binds the bodies of the shell's own services: sign-in, keyring, downloads, notifications,
// tray, deep links (show_window is the dispatcher's own).
void register_shell_commands(Bodies& bodies) {
    bodies.bind<PkcePair>([](CallContext&, const PkcePair&) -> Result {
        auto pair = TRY(loopback::pkce_pair());
        return Json{{"verifier", pair.verifier}, {"challenge", pair.challenge}, {"state", pair.state}};
    });
    bodies.bind<LoopbackListen>([](CallContext&, const LoopbackListen& a) -> Result {
        auto r = TRY(loopback::loopback_listen(a.redirect_uris, a.timeout_secs));
        // Listen answers an id together with the chosen redirect URI; that id is the argument
        // LoopbackWait takes.
        return Json{{"id", r.id}, {"redirect_uri", r.redirect_uri}};
    });
    bodies.bind<LoopbackWait>([](CallContext&, const LoopbackWait& a) -> Result {
        auto r = TRY(loopback::loopback_wait(a.id));
        return Json(r);
    });

    bodies.bind<SecureGet>([](CallContext&, const SecureGet& a) -> Result {
        auto r = TRY(secure_store::read_prefetched(secure_store::default_keyring(), a.key));
        // A missing key is not an error: the empty optional answers null, so the page can tell an
        // absent secret from a failed read.
        return r ? Json(*r) : Json(nullptr);
    });
    bodies.bind<SecureSet>([](CallContext&, const SecureSet& a) -> Result {
        return null_or_error(secure_store::write_secret(secure_store::default_keyring(), a.key, a.value));
    });
    bodies.bind<SecureDelete>([](CallContext&, const SecureDelete& a) -> Result {
        return null_or_error(secure_store::delete_secret(secure_store::default_keyring(), a.key));
    });

    bodies.bind<SaveDownload>([](CallContext& call, const SaveDownload& a) -> Result {
        // The program's assembly registers the desktop's dialog as managed state.
        auto dialog = call.app.state().get<downloads::SaveDialog>();
        // When no dialog is registered, the call fails with a fixed message instead of
        // dereferencing an empty pointer. An empty save result below also answers null.
        if (!dialog) return std::unexpected(std::string("saving files is not available"));
        auto r = TRY(downloads::save_download(a.body, a.header, *dialog));
        return r ? Json(*r) : Json(nullptr);
    });

    bodies.bind<Notify>([](CallContext& call, const Notify& a) -> Result {
        notifier::notifier_for(call.app).show(a.id, a.title, a.body);
        return Json(nullptr);
    });

    bodies.bind<SetTrayItems>([](CallContext&, const SetTrayItems& a) -> Result {
        return null_or_error(shell::set_tray_items(a.items, a.decisions));
    });
    bodies.bind<SetAttentionCount>([](CallContext& call, const SetAttentionCount& a) -> Result {
        shell::set_attention_count(call.app, a.count);
        return Json(nullptr);
    });
    bodies.bind<DeeplinkTake>([](CallContext&, const DeeplinkTake&) -> Result {
        Json links = Json::array();
        // Each taken link is moved into the answer array; when nothing was taken, the answer is an
        // empty array, not null.
        for (auto& link : deeplink::deeplink_take()) links.push_back(std::move(link));
        return links;
    });
}

}  // namespace vistrel::cmd
