/*
 * Runs the program's self-update. "check" fetches the manifest from the configured endpoint, picks
 * the offer for this platform when its version is newer, and stores it as a resource whose id goes
 * back to the page. "download", "install" and "download_and_install" look that resource up by id,
 * fetch the package with progress on the page's channel, verify the minisign signature and the
 * release fields of its trusted comment, then rename the bytes over the running executable.
 * Settings are filled from the app context and test hooks on setup or the first command, and every
 * operation body runs on a blocking worker.
 */
#include "plugins/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "app_context/app_context.hpp"
#include "common/http/client.hpp"
#include "common/os.hpp"
#include "common/test_hooks.hpp"
#include "common/try.hpp"
#include "common/url.hpp"
#include "framework/core/app_handle.hpp"
#include "framework/core/events.hpp"
#include "framework/core/resources.hpp"
#include "framework/core/runtime.hpp"
#include "plugins/minisign.hpp"
#include "plugins/operations.hpp"
#include "plugins/plugins.hpp"

namespace vistrel::plugins {

namespace {

// 1 GiB cap on a download: body() stops the transfer once the total would pass it, and fetch then
// reports the download as too large.
constexpr std::size_t max_download = 1024u * 1024u * 1024u;
// The key read from the manifest's "platforms" object, and the value the trusted comment's
// "platform:" field must equal.
constexpr std::string_view platform_key = "linux-x86_64";

// Three numeric parts, missing ones left at zero, and the pre-release text after the first '-'.
struct Version {
    std::uint64_t parts[3] = {0, 0, 0};
    std::string pre;
};

// Trace: "v1.2.3-beta.2+build7" loses the "v", then everything from '+', leaving pre "beta.2" and
// parts {1,2,3}; "1.2" gives {1,2,0}. A part that is not a number leaves its slot at zero, because
// from_chars writes nothing on failure, and parts after the third are ignored.
Version parse_version(std::string_view v) {
    Version out;
    if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.remove_prefix(1);
    auto plus = v.find('+');
    if (plus != std::string_view::npos) v = v.substr(0, plus);
    auto dash = v.find('-');
    if (dash != std::string_view::npos) {
        out.pre = std::string(v.substr(dash + 1));
        v = v.substr(0, dash);
    }
    for (int i = 0; i < 3 && !v.empty(); ++i) {
        auto dot = v.find('.');
        std::string_view part = v.substr(0, dot);
        std::from_chars(part.data(), part.data() + part.size(), out.parts[i]);
        v = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
    }
    return out;
}

// An empty identifier is not all digits, so it sorts as a word.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// -1, 0 or 1 for two dot-separated pre-release identifiers: numbers by their value (of any
// length), below words, which compare as ASCII text.
int compare_identifiers(std::string_view a, std::string_view b) {
    const bool a_number = all_digits(a), b_number = all_digits(b);
    // Numeric identifiers sort below words, so "1" comes before "alpha".
    if (a_number != b_number) return a_number ? -1 : 1;
    if (a_number) {
        // Leading zeros go first, so "007" equals "7", and "0" becomes empty. A shorter digit
        // string is then the smaller number, and same-length digit strings compare correctly as
        // text, whatever their length.
        a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
        b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // mutate: skip (sizes differ here)
    }
    const int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace

// The numeric parts decide first. On a tie, a version without a pre-release is newer than one with
// it, so 1.0.0 > 1.0.0-rc.1.
int compare_versions(std::string_view a, std::string_view b) {
    Version x = parse_version(a), y = parse_version(b);
    for (int i = 0; i < 3; ++i) {
        if (x.parts[i] != y.parts[i]) return x.parts[i] < y.parts[i] ? -1 : 1;
    }
    if (x.pre == y.pre) return 0;
    if (x.pre.empty()) return 1;
    if (y.pre.empty()) return -1;
    // Identifier by identifier, so that beta.10 comes after beta.9; a prefix comes first.
    std::string_view p = x.pre, q = y.pre;
    // Trace "beta.9" against "beta.10": "beta" ties, both go on, then "9" against "10" differ in
    // length, giving -1. "beta" against "beta.1" ties on "beta", but only the first has run out,
    // so it comes first.
    for (;;) {
        const auto p_dot = p.find('.'), q_dot = q.find('.');
        if (const int order = compare_identifiers(p.substr(0, p_dot), q.substr(0, q_dot)); order != 0)
            return order;
        if (p_dot == std::string_view::npos || q_dot == std::string_view::npos) {
            if (p_dot == q_dot) return 0;
            return p_dot == std::string_view::npos ? -1 : 1;
        }
        p.remove_prefix(p_dot + 1);
        q.remove_prefix(q_dot + 1);
    }
}

// The version comparison comes before the platform lookup, so a manifest with nothing newer is not
// an error even when it lacks this platform. A missing or invalid version, url or signature is an
// error.
std::expected<std::optional<UpdateOffer>, std::string> read_manifest(std::string_view text,
                                                                     std::string_view current_version) {
    auto manifest = parse_json(text);
    if (!manifest || !manifest->is_object())
        return std::unexpected(std::string("the update manifest is not valid JSON"));
    const Json* version = json_find(*manifest, "version");
    if (!version || !version->is_string())
        return std::unexpected(std::string("the update manifest names no version"));
    if (compare_versions(version->get_ref<const std::string&>(), current_version) <= 0) return std::nullopt;
    const Json* platforms = json_find(*manifest, "platforms");
    const Json* platform = platforms ? json_find(*platforms, platform_key) : nullptr;
    const Json* url = platform ? json_find(*platform, "url") : nullptr;
    const Json* signature = platform ? json_find(*platform, "signature") : nullptr;
    if (!url || !url->is_string() || !signature || !signature->is_string()) {
        return std::unexpected("the update manifest has no package for " + std::string(platform_key));
    }
    UpdateOffer offer;
    offer.version = version->get<std::string>();
    // Absent notes stay an empty string; an absent date stays nullopt.
    if (const Json* notes = json_find(*manifest, "notes"); notes && notes->is_string())
        offer.notes = notes->get<std::string>();
    if (const Json* date = json_find(*manifest, "pub_date"); date && date->is_string())
        offer.date = date->get<std::string>();
    offer.url = url->get<std::string>();
    offer.signature = signature->get<std::string>();
    return offer;
}

// Splits on tabs and keeps the last "version:" and "platform:" field of each.
// "version:1.4.0\tplatform:linux-x86_64" gives "1.4.0" and "linux-x86_64". With start allowed to
// equal the size, a trailing empty field is still visited once before the loop ends.
std::expected<void, std::string> check_release_comment(std::string_view trusted_comment,
                                                       std::string_view offered_version,
                                                       std::string_view current_version) {
    std::optional<std::string_view> version, platform;
    for (std::size_t start = 0; start <= trusted_comment.size();) {
        std::size_t end = trusted_comment.find('\t', start);
        if (end == std::string_view::npos) end = trusted_comment.size();
        std::string_view field = trusted_comment.substr(start, end - start);
        if (field.starts_with("version:")) version = field.substr(8);
        if (field.starts_with("platform:")) platform = field.substr(9);
        start = end + 1;
    }
    if (!version || *version != offered_version)
        return std::unexpected("the update's signature is not for version " + std::string(offered_version));
    if (!platform || *platform != platform_key)
        return std::unexpected("the update's signature is not for " + std::string(platform_key));
    // The newness test is made on the signed value too, not only the manifest's.
    if (compare_versions(*version, current_version) <= 0)
        return std::unexpected("the update is not newer than the running version " +
                               std::string(current_version));
    return {};
}

std::expected<void, std::string> check_update_url(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed) return std::unexpected("not a valid update address: " + std::string(text));
    if (parsed->scheme == "https") return {};
    if (test_hooks()->loopback_updates() && parsed->scheme == "http" && parsed->host &&
        (*parsed->host == "127.0.0.1" || *parsed->host == "localhost"))
        return {};
    return std::unexpected("updates are only fetched over https: " + std::string(text));
}

namespace {

// Collects the body in memory. The flags are set from inside the transfer and read by fetch after
// send returns.
struct Fetch : http::Receiver {
    std::string bytes;
    std::function<void(std::optional<std::uint64_t>)> on_start;
    std::function<void(std::size_t)> on_chunk;
    bool started = false;
    bool too_large = false;
    std::optional<long> failed_status;

    // A status of 400 or more stops the transfer and is kept for the message; started stays false.
    bool head(const http::Head& head) override {
        if (head.status >= 400) {
            failed_status = head.status;
            return false;
        }
        // The length is known once the head arrived: report it before the first chunk.
        started = true;
        if (on_start) on_start(head.content_length);
        return true;
    }
    bool body(std::string_view chunk) override {
        // Tested before appending, so bytes never grows past max_download.
        if (bytes.size() + chunk.size() > max_download) {
            too_large = true;
            return false;
        }
        bytes.append(chunk);
        if (on_chunk) on_chunk(chunk.size());
        return true;
    }
};

// The first address is checked here and every redirect hop through the allow hook. The receiver's
// flags are looked at before the send's own result, so they are the reported error whenever they
// are set.
std::expected<std::string, std::string> fetch(std::string_view url, Fetch& f) {
    TRY(check_update_url(url));
    http::Settings settings;
    settings.user_agent = "MerovantVistrel updater";
    settings.max_redirects = 10;
    // Every hop is an update address: https only (a local test server where test hooks allow).
    settings.allow = [](const url::Url& u) { return check_update_url(u.serialize()); };
    auto hooks = test_hooks();
    if (hooks->loopback_updates()) settings.schemes = {"https", "http"};
    // An empty path when the hooks name no CA file.
    settings.ca_file = hooks->ca_file().value_or("");
    auto client = http::Client::create(std::move(settings));
    if (!client) return std::unexpected(std::string("could not start the download"));
    http::Request request;
    request.url = std::string(url);
    auto sent = client->send(request, f);
    if (f.too_large) return std::unexpected(std::string("the download is too large"));
    if (f.failed_status)
        return std::unexpected("The requested URL returned error: " + std::to_string(*f.failed_status));
    TRY(std::move(sent));
    // Makes sure Started goes out exactly once, with a length of 0 when no head was seen.
    if (!f.started && f.on_start) {
        f.started = true;
        f.on_start(0);  // mutate: skip (the client hands over the head of every answer that ends well)
    }
    return std::move(f.bytes);
}

}  // namespace

// The temporary file sits in the same directory, so the rename stays on one filesystem:
// /opt/app/prog is written as /opt/app/.prog.update. A stale temporary file is removed first
// because O_EXCL would refuse it, and O_NOFOLLOW refuses a symlink put in its place.
std::expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                                    std::string_view bytes) {
    auto tmp = executable.parent_path() / ("." + executable.filename().string() + ".update");
    (void)os::unlink(tmp);
    auto written = [&]() -> os::Result<void> {
        // A program's mode, set again once written whatever the umask took from it.
        constexpr mode_t program_mode = 0755;
        os::Fd fd = TRY(os::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, program_mode));
        TRY(os::write_all(fd.get(), bytes));
        TRY(os::check([&] { return ::fchmod(fd.get(), program_mode); }));
        TRY(os::fsync(fd.get()));
        return fd.close();
    }();
    // Until the rename, the executable itself has not been touched; only the temporary file is
    // removed.
    if (!written) {
        (void)os::unlink(tmp);
        return std::unexpected("could not write " + tmp.string() + ": " + written.error().text());
    }
    if (auto renamed = os::rename(tmp, executable); !renamed) {
        (void)os::unlink(tmp);
        return std::unexpected("could not replace " + executable.string() + ": " + renamed.error().text());
    }
    return {};
}

namespace {

// One per check result. The mutex lets the steps on one offer run one at a time; verified_bytes is
// set only after the signature and comment checks pass.
class UpdateResource : public fw::Resource {
  public:
    explicit UpdateResource(UpdateOffer o) : offer(std::move(o)) {}
    UpdateOffer offer;
    std::mutex mutex;
    std::optional<std::string> verified_bytes;  // after a download
};

// Downloads the offer and checks its signature; the bytes only when they pass.
std::expected<std::string, std::string> download_verified(const UpdaterSettings& settings,
                                                          const UpdateOffer& offer, fw::AppHandle& app,
                                                          std::optional<std::uint64_t> channel) {
    // The key is parsed first, so a bad configured key fails before any network work.
    auto key = TRY(parse_minisign_public_key(settings.public_key));
    Fetch f;
    if (channel) {
        // These lambdas hold app and channel by reference; they run only inside the fetch call
        // below, while this frame is alive.
        f.on_start = [&](std::optional<std::uint64_t> length) {
            app.send_to_channel(*channel,
                                Json{{"event", "Started"},
                                     {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
        };
        f.on_chunk = [&](std::size_t n) {
            app.send_to_channel(*channel, Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
        };
    }
    auto bytes = TRY(fetch(offer.url, f));
    // Finished is sent only after a successful fetch. The caller ends the channel either way.
    if (channel) app.send_to_channel(*channel, Json{{"event", "Finished"}});
    const std::string trusted_comment = TRY(minisign_verify(key, offer.signature, bytes));
    // A good signature alone would let any package ever signed pass for this offer.
    TRY(check_release_comment(trusted_comment, offer.version, settings.current_version));
    return bytes;
}

// Takes the first configured endpoint, the pubkey and the app's version; test hooks may override
// the endpoint and the key. executable stays empty when the program's path is unknown, and install
// then rejects.
UpdaterSettings default_settings() {
    UpdaterSettings s;
    auto ctx = context::build_app_context();
    const Json& updater = ctx.plugins["updater"];
    if (updater.contains("endpoints") && !updater["endpoints"].empty()) s.endpoint = updater["endpoints"][0];
    if (updater.contains("pubkey")) s.public_key = updater["pubkey"];
    s.current_version = ctx.version;
    auto hooks = test_hooks();
    if (auto endpoint = hooks->updater_endpoint()) s.endpoint = *endpoint;
    if (auto key = hooks->updater_public_key()) s.public_key = *key;
    if (auto exe = os::current_executable()) s.executable = *exe;
    return s;
}

}  // namespace

namespace {

// Takes no arguments.
struct Check {
    static constexpr std::string_view name = "check";
};

// A step with the update "check" offered: "download" fetches and verifies it, "install" puts
// the verified bytes in place, "download_and_install" does both.
template <OpName N>
struct OnUpdate {
    static constexpr std::string_view name = N.view();
    std::optional<std::uint64_t> rid;
    Json on_event;  // the channel the download's progress goes to
    static constexpr auto args() {
        return std::tuple{op_arg("rid", &OnUpdate::rid), op_arg("onEvent", &OnUpdate::on_event)};
    }
};

using Download = OnUpdate<"download">;
using Install = OnUpdate<"install">;
using DownloadAndInstall = OnUpdate<"download_and_install">;

using UpdaterOperations = Operations<Check, Download, Install, DownloadAndInstall>;

// Rejects on a fetch or manifest error and answers null when nothing is newer. Otherwise the
// answer carries a new resource id, so each check adds its own resource.
void check(const UpdaterSettings& settings, fw::AppHandle* app,
           const std::shared_ptr<fw::Responder>& responder) {
    Fetch f;
    auto text = fetch(settings.endpoint, f);
    if (!text) return responder->reject(text.error());
    auto offer = read_manifest(*text, settings.current_version);
    if (!offer) return responder->reject(offer.error());
    if (!*offer) return responder->resolve_null();
    Json result = Json::object();
    result["version"] = (*offer)->version;
    result["body"] = (*offer)->notes;
    result["date"] = (*offer)->date ? Json(*(*offer)->date) : Json(nullptr);
    result["currentVersion"] = settings.current_version;
    result["rid"] = app->resources().add(std::make_shared<UpdateResource>(std::move(**offer)));
    responder->resolve(std::move(result));
}

// configured is the plugin's own m_settings, captured by reference and dereferenced at call time,
// after handle has filled it. The worker gets its own copy.
template <class Op>
void bind_step(UpdaterOperations& ops, const std::optional<UpdaterSettings>& configured) {
    ops.bind<Op>([&configured](fw::Invocation& inv, const Op& a) {
        const UpdaterSettings& settings = *configured;
        fw::AppHandle* app = inv.app;
        auto responder = inv.responder;
        if (!a.rid) return responder->reject(missing_arg(Op::name, "rid"));
        // The page's id is narrowed to the resource table's 32-bit ids.
        auto update = app->resources().get<UpdateResource>(static_cast<std::uint32_t>(*a.rid));
        if (!update) return responder->reject("invalid update id " + std::to_string(*a.rid));
        const std::optional<std::uint64_t> channel = fw::channel_id_of(a.on_event);
        fw::spawn_blocking([settings, app, responder, update, channel] {
            std::lock_guard lock(update->mutex);
            // "install" skips the download and relies on bytes a previous download left on the
            // same resource.
            if (Op::name != "install") {
                auto bytes = download_verified(settings, update->offer, *app, channel);
                // The progress channel is ended whether or not the download succeeded.
                if (channel) app->end_channel(*channel);
                if (!bytes) return responder->reject(bytes.error());
                // Kept on the resource for a later install; "download_and_install" falls through
                // to install them now.
                update->verified_bytes = std::move(*bytes);
                if (Op::name == "download") return responder->resolve_null();
            }
            if (!update->verified_bytes)
                return responder->reject(std::string("the update has not been downloaded"));
            if (settings.executable.empty())
                return responder->reject(std::string("the program's own path is unknown"));
            auto installed = replace_executable(settings.executable, *update->verified_bytes);
            if (!installed) return responder->reject(installed.error());
            responder->resolve_null();
        });
    });
}

}  // namespace

// Defined here so the header only needs the declaration.
struct UpdaterPlugin::Table : UpdaterOperations {};

// The bodies read the settings as they are at the call: set up by then.
UpdaterPlugin::UpdaterPlugin(std::optional<UpdaterSettings> settings)
    : m_settings(std::move(settings)), m_operations(std::make_unique<Table>()) {
    // The settings are copied on the calling thread at each call; handle fills them before
    // dispatching.
    m_operations->bind<Check>([this](fw::Invocation& inv, const Check&) {
        fw::spawn_blocking([settings = *m_settings, app = inv.app, responder = inv.responder] {
            check(settings, app, responder);
        });
    });
    bind_step<Download>(*m_operations, m_settings);
    bind_step<Install>(*m_operations, m_settings);
    bind_step<DownloadAndInstall>(*m_operations, m_settings);
}

UpdaterPlugin::~UpdaterPlugin() = default;

// Without constructor settings, the configuration and test hooks supply them.
void UpdaterPlugin::setup(fw::AppHandle&) {
    if (!m_settings) m_settings = default_settings();
}

bool UpdaterPlugin::handle(std::string_view command, fw::Invocation& inv, const fw::Scopes& scopes) {
    // Also filled here, for a command that arrives before setup.
    if (!m_settings) m_settings = default_settings();
    return m_operations->handle(command, inv, scopes);
}

std::span<const std::string_view> UpdaterPlugin::operations() const { return Table::names; }

// Built without settings, so they come from default_settings.
std::unique_ptr<fw::Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace vistrel::plugins
