#pragma once
// Updates of the program itself: the manifest at the configured endpoint, the download with
// progress on a channel, the minisign check of the exact bytes with the shipped public key, and
// the atomic replacement of the program's own executable (one self-contained file).
//
// The manifest: {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url", "signature"}}}.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "framework/core/plugin.hpp"

namespace vistrel::plugins {

struct UpdaterSettings {
    std::string endpoint;
    std::string public_key;  // the configuration's base64 of the minisign public key file
    std::string current_version;
    std::filesystem::path executable;  // what an install replaces
};

struct UpdateOffer {
    std::string version, notes, url, signature;
    std::optional<std::string> date;
};

// -1, 0 or 1 in semantic-version order; a leading "v" is ignored, a pre-release sorts before its
// release.
int compare_versions(std::string_view a, std::string_view b);

// The offer for this platform when the manifest names a newer version; nullopt otherwise.
std::expected<std::optional<UpdateOffer>, std::string> read_manifest(std::string_view text,
                                                                     std::string_view current_version);

// The signature's trusted comment binds the package to one release: tab-separated "key:value"
// fields, of which "version" must be the offered version and "platform" ours, and the version
// must be newer than the running one. Our release step (scripts/release.sh) writes it.
std::expected<void, std::string> check_release_comment(std::string_view trusted_comment,
                                                       std::string_view offered_version,
                                                       std::string_view current_version);

// Only https addresses are fetched (test builds also take http on the loopback address).
std::expected<void, std::string> check_update_url(std::string_view url);

// Replaces `executable` with `bytes`: written under a temporary name beside it with mode 0755,
// synced, then renamed over it. The old file stays untouched on any failure.
std::expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                                    std::string_view bytes);

class UpdaterPlugin : public fw::Plugin {
  public:
    explicit UpdaterPlugin(std::optional<UpdaterSettings> settings = std::nullopt);
    ~UpdaterPlugin() override;
    std::string_view name() const override { return "updater"; }
    void setup(fw::AppHandle& app) override;
    bool handle(std::string_view command, fw::Invocation& inv, const fw::Scopes& scopes) override;
    std::span<const std::string_view> operations() const override;

  private:
    struct Table;  // the plugin's operations and their bodies
    std::optional<UpdaterSettings> m_settings;
    std::unique_ptr<Table> m_operations;
};

}  // namespace vistrel::plugins
