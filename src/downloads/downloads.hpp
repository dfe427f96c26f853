#pragma once
// Saving a file that the page produced: the person picks the place in the desktop's save dialog.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::downloads {

inline constexpr std::size_t max_file_bytes = 64u * 1024 * 1024;
inline constexpr std::string_view fallback_name = "download";
inline constexpr std::string_view not_raw_bytes = "expected the file as raw bytes";
inline constexpr std::string_view too_large = "the file is too large to save";
inline constexpr std::string_view log_target = "merovant_vistrel_lib::downloads";

// The suggested name made safe to offer: no folders, no control or reserved characters, no
// leading dots, at most 120 characters; "download" when nothing usable is left.
std::string download_file_name(const std::string* header_value);

// The text after the last "." of `name`, or none when it has no ".".
std::optional<std::string> extension_of(std::string_view name);

// What the save dialog is asked.
struct SaveRequest {
    std::string suggested_name;
    std::optional<std::string> filter_extension;  // one filter: label and pattern from it
};

// The desktop's save dialog. The platform's implementation shows it on the GTK thread; tests
// answer it themselves. Blocks until the person answers.
class SaveDialog {
  public:
    virtual ~SaveDialog() = default;
    // The chosen local path; nullopt when cancelled; an error when the choice is no local path.
    virtual std::expected<std::optional<std::string>, std::string> ask(const SaveRequest& request) = 0;
};

// The whole command: size check, dialog, write. `body` is nullptr when the call carried JSON.
// Resolves the saved path (lossy UTF-8), or nullopt when no place was chosen.
std::expected<std::optional<std::string>, std::string> save_download(const std::vector<std::uint8_t>* body,
                                                                     const std::string* file_name_header,
                                                                     SaveDialog& dialog);

}  // namespace vistrel::downloads
