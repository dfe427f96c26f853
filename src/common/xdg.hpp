#pragma once
// Per-user folders. A relative XDG_* value is ignored, as the base-directory rules say.
#include <filesystem>
#include <optional>

namespace vistrel::xdg {

std::optional<std::filesystem::path> home_dir();        // $HOME when set and not empty, else the passwd entry
std::optional<std::filesystem::path> data_home();       // $XDG_DATA_HOME or ~/.local/share
std::optional<std::filesystem::path> config_home();     // $XDG_CONFIG_HOME or ~/.config
std::optional<std::filesystem::path> cache_home();      // $XDG_CACHE_HOME or ~/.cache
std::optional<std::filesystem::path> app_data_dir();    // data_home()/<identifier>
std::optional<std::filesystem::path> app_config_dir();  // config_home()/<identifier>
std::optional<std::filesystem::path> app_cache_dir();   // cache_home()/<identifier>

}  // namespace vistrel::xdg
