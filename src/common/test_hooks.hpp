#pragma once
// The one seam through which tests redirect the program: local service fakes and a CA they
// trust, wider HTTP scopes for loopback servers, WebDriver automation, the folders searched for
// programs, and faults injected into file operations.
//
// Nothing is installed in a release build, so every answer below is the release behaviour there
// and nothing can redirect it. A test build of the program installs hooks read from its
// environment at start (src/main/test_build.cpp); unit tests install their own.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

class TestHooks {
  public:
    virtual ~TestHooks() = default;

    // The platform's API base address, instead of the configured one.
    virtual std::optional<std::string> platform_api_base() const { return std::nullopt; }
    // The origin of the fake platform a test build's page talks to (one origin, a path prefix per
    // service), handed to the page as it starts.
    virtual std::optional<std::string> page_platform_origin() const { return std::nullopt; }
    // A CA file that the platform requests trust instead of the system's.
    virtual std::optional<std::string> platform_ca_file() const { return std::nullopt; }
    // A CA file that the page's HTTP client, its websocket client and the updater trust.
    virtual std::optional<std::string> ca_file() const { return std::nullopt; }
    // The updater's manifest address and minisign key, instead of the configured ones.
    virtual std::optional<std::string> updater_endpoint() const { return std::nullopt; }
    virtual std::optional<std::string> updater_public_key() const { return std::nullopt; }
    // Whether updates may also come over plain http from the loopback address.
    virtual bool loopback_updates() const { return false; }
    // URL patterns the HTTP plugin's scopes admit besides the configured ones. Only loopback
    // patterns are ever taken (the permission set checks).
    virtual std::vector<std::string> extra_http_scope() const { return {}; }
    // Whether the program may be driven by WebKitWebDriver (argument "--automation"), with the
    // web inspector and the test commands.
    virtual bool automation() const { return false; }
    // A file each asset the program serves its pages is added to, a line each: the wall clock in
    // ms since the epoch and the address (the start-up benchmark reads what a start loaded).
    virtual std::optional<std::string> served_asset_log() const { return std::nullopt; }
    // The fixed system folders searched for programs, instead of the real ones.
    virtual std::optional<std::vector<std::string>> fixed_tool_folders() const { return std::nullopt; }
    // The error number the next rename of a whole-file write (os::write_file_atomically) fails
    // with, or 0.
    virtual int take_rename_failure() { return 0; }
    // Runs when an AI tool's configuration file is about to be replaced, just before the check
    // that it is still what was read: a test plays another program that writes it meanwhile.
    virtual void before_config_replace(const std::filesystem::path& /*path*/) {}
    // Runs just after an AI tool's configuration file was replaced, before the file that was read
    // is looked at again: a test plays a program that wrote into the file it had open.
    virtual void after_config_replace(const std::filesystem::path& /*path*/) {}
    // Whether files in an agent's session folder are opened the way kernels without openat2 need.
    virtual bool open_by_walk() const { return false; }
};

// The installed hooks, or the release behaviour when none are. Any thread.
std::shared_ptr<TestHooks> test_hooks();

// Installs `hooks` for the whole process (nullptr: back to the release behaviour) and returns
// the ones it replaces.
std::shared_ptr<TestHooks> install_test_hooks(std::shared_ptr<TestHooks> hooks);

}  // namespace vistrel
