/*
 * Turns the page's suggested file name into one that is safe to offer, asks a SaveDialog where to
 * save, and writes the bytes there. save_download rejects a missing or oversized body before the
 * dialog is shown, so such a call never opens it. A cancelled dialog resolves to nullopt rather
 * than an error.
 */
#include "downloads/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "common/log.hpp"
#include "common/os.hpp"
#include "common/text.hpp"
#include "common/try.hpp"

namespace vistrel::downloads {

std::string download_file_name(const std::string* header_value) {
    std::string text(fallback_name);
    if (header_value) {
        bool visible = true;
        // If the header has a single byte outside tab and printable ASCII, the whole header is
        // dropped and the fallback name is used.
        for (unsigned char c : *header_value)
            if (c != 0x09 && (c < 0x20 || c > 0x7E)) visible = false;
        if (visible) text = *header_value;
    }
    // Only the last path component: a name must not choose the folder.
    auto slash = text.find_last_of("/\\");
    // Example: "../a\tb.txt" keeps "a\tb.txt" here, and the loop below drops the tab to give
    // "ab.txt".
    if (slash != std::string::npos) text = text.substr(slash + 1);
    std::string kept;
    for (unsigned char c : text) {
        // Every character left here is ASCII, so the control ranges are bytes.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
        if (std::string_view("\"*:<>?|").find(static_cast<char>(c)) != std::string_view::npos) continue;
        kept += static_cast<char>(c);
    }
    std::string_view name = text::trim(kept);
    while (!name.empty() && name.front() == '.') name.remove_prefix(1);
    name = text::trim(name);
    if (name.empty()) return std::string(fallback_name);
    return std::string(text::truncate_chars(name, 120));
}

std::optional<std::string> extension_of(std::string_view name) {
    // "archive.tar.gz" gives "gz", while "notes." gives an empty extension rather than none.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return std::string(name.substr(dot + 1));
}

std::expected<std::optional<std::string>, std::string> save_download(const std::vector<std::uint8_t>* body,
                                                                     const std::string* file_name_header,
                                                                     SaveDialog& dialog) {
    if (!body) return std::unexpected(std::string(not_raw_bytes));
    if (body->size() > max_file_bytes) return std::unexpected(std::string(too_large));
    std::string name = download_file_name(file_name_header);
    log_info(log_target,
             "save_download: " + std::to_string(body->size()) + " bytes, asking where to save " + name);

    auto chosen = TRY(dialog.ask({name, extension_of(name)}));
    if (!chosen) {
        log_info(log_target, "save_download: no file chosen for " + name);
        return std::optional<std::string>{};
    }
    const std::string& path = *chosen;
    std::string shown = text::utf8_lossy(path);
    auto written = [&]() -> os::Result<void> {
        // An existing file at the chosen path is truncated.
        os::Fd fd = TRY(os::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        TRY(os::write_all(fd.get(),
                          std::string_view(reinterpret_cast<const char*>(body->data()), body->size())));
        // The close result is returned, so a failed close also counts as a failed save.
        return fd.close();
    }();
    if (!written) return std::unexpected("could not save " + shown + ": " + written.error().text());
    log_info(log_target, "save_download: wrote " + std::to_string(body->size()) + " bytes to " + shown);
    return std::optional<std::string>{shown};
}

}  // namespace vistrel::downloads
