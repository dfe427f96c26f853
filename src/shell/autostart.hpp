#pragma once
// The "autostart" plugin: start at login through an XDG autostart entry that launches the
// program with its launch arguments ("--background"). Only the page's commands turn it on.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/plugin.hpp"

namespace vistrel::shell {

class AutostartPlugin : public fw::Plugin {
  public:
    // `entry`: $XDG_CONFIG_HOME/autostart/merovant-vistrel.desktop; `executable`: this program.
    AutostartPlugin(std::optional<std::filesystem::path> entry, std::string executable,
                    std::vector<std::string> args);
    ~AutostartPlugin() override;
    std::string_view name() const override { return "autostart"; }
    bool handle(std::string_view command, fw::Invocation& inv, const fw::Scopes& scopes) override;
    std::span<const std::string_view> operations() const override;

    std::expected<void, std::string> enable();
    std::expected<void, std::string> disable();
    bool is_enabled() const;
    std::string entry_text() const;

  private:
    std::optional<std::filesystem::path> m_entry;
    std::string m_executable;
    std::vector<std::string> m_args;
    struct Table;  // the plugin's operations and their bodies
    std::unique_ptr<Table> m_operations;
};

// The plugin as the setup step registers it: this program, started with "--background".
std::unique_ptr<AutostartPlugin> make_autostart_plugin();

}  // namespace vistrel::shell
