#pragma once
// The theme the page last chose for the main window ("light", "dark" or the system's), kept
// between runs: the next start paints the window in the page's colours before the page has
// loaded, instead of the toolkit's black or grey.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/core/window.hpp"

namespace vistrel::shell {

// In the application's configuration folder, beside the window state.
inline constexpr std::string_view window_theme_file = ".window-theme";

// The choice kept in `file`; the system's theme when there is none or it cannot be read.
fw::Theme load_theme_choice(const std::filesystem::path& file);
// Keeps `theme` in `file`, writing only when it changed.
std::expected<void, std::string> save_theme_choice(const std::filesystem::path& file, fw::Theme theme);

}  // namespace vistrel::shell
