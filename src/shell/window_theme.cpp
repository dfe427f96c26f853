/*
 * Stores the theme choice as a single word in a small text file and reads it back, mapping
 * anything it does not recognise to the system theme.
 */
#include "shell/window_theme.hpp"

#include <fstream>
#include <sstream>

#include "common/os.hpp"

namespace vistrel::shell {
namespace {

// System and any value the switch does not name both give "system".
std::string_view theme_word(fw::Theme theme) {
    switch (theme) {
        case fw::Theme::Light:
            return "light";
        case fw::Theme::Dark:
            return "dark";
        case fw::Theme::System:
            break;
    }
    return "system";
}

}  // namespace

fw::Theme load_theme_choice(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    // Only the first whitespace-separated word counts and the match is case-sensitive, so a
    // missing file and a file holding "Dark" both give System.
    if (word == "light") return fw::Theme::Light;
    if (word == "dark") return fw::Theme::Dark;
    return fw::Theme::System;
}

std::expected<void, std::string> save_theme_choice(const std::filesystem::path& file, fw::Theme theme) {
    std::ifstream in(file);
    std::stringstream kept;
    kept << in.rdbuf();
    // The whole file is compared with this text, so a file holding "dark" without its final
    // newline is rewritten even when the theme is unchanged.
    std::string text = std::string(theme_word(theme)) + "\n";
    // The page sets its theme at every start; the file changes only when the person's choice does.
    if (kept.str() == text) return {};
    if (auto written = os::write_file_atomically(file, text); !written)
        return std::unexpected(os::path_error(file, written.error()));
    return {};
}

}  // namespace vistrel::shell
