/*
 * Builds and checks the desktop entry that makes this program the handler of its URL scheme.
 * register_handler first asks handler_registered, which reads the entry file, the folder's
 * mimeinfo.cache and the user's mimeapps list and compares each with what handler_entry_text
 * produces. Only when one of them differs does it write the file and run update-desktop-database
 * and then xdg-mime through run_program. exec_argument quotes the executable for the Exec= line,
 * and key_file_list reads the ";"-lists of the two key files.
 */
#include "deeplink/desktop_entry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "common/os.hpp"
#include "common/process.hpp"
#include "common/search_path.hpp"
#include "common/try.hpp"

namespace vistrel::deeplink {

// Two passes: the Exec quoting rules first, then string-value escaping of the whole quoted text.
// For example, a"b% becomes "a\"b%%" after the first pass, and "a\\"b%%" after the second, because
// the second pass doubles every backslash, including those the first pass added.
std::string exec_argument(std::string_view arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        // The % is doubled after it is appended, so a % in the path is not read as a field code
        // like the %u written after it.
        if (c == '%') quoted += '%';
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::expected<void, std::string> run_program(const std::vector<std::string>& argv) {
    // Started with posix_spawn, which does not copy this process's memory map the way fork
    // does: the desktop process is large and the registration runs while the page loads.
    const std::string& name = argv.at(0);
    // A name with a slash is used as given. Otherwise it is searched for on the path, and a miss
    // is reported with the text of ENOENT.
    auto program = name.find('/') == std::string::npos ? find_on_process_path(name) : std::optional(name);
    if (!program) return std::unexpected(name + ": " + os::error_text(ENOENT));
    process::RunOptions run;
    run.spawn.program = *program;
    // Only the entries after the program name are passed as arguments.
    run.spawn.args.assign(argv.begin() + 1, argv.end());
    auto result = process::run(run);
    if (!result) return std::unexpected(name + ": " + result.error());
    if (result->status.success()) return {};
    // A missing exit code is reported as a signal, with 0 when no signal number is known either.
    std::string text =
        name + ": " +
        (result->status.code ? "exited with status " + std::to_string(*result->status.code)
                             : "ended by signal " + std::to_string(result->status.signal.value_or(0)));
    std::string& err = result->err;
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    if (!err.empty()) text += ": " + err.substr(err.rfind('\n') + 1);
    return std::unexpected(text);
}

std::string handler_entry_text(const HandlerEntry& entry) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           entry.product_name +
           "\n"
           "Exec=" +
           exec_argument(entry.executable) +
           " %u\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "MimeType=x-scheme-handler/" +
           entry.scheme + ";\n";
}

namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
    // Any failure to open or read gives nullopt, which handler_registered treats as not
    // registered. The read is capped at 1 << 20 bytes.
    auto fd = os::open(path, O_RDONLY | O_CLOEXEC);
    if (!fd) return std::nullopt;
    auto text = os::read_all(fd->get(), 1 << 20);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The ";"-separated list under `key` in `section` of a desktop-style key file (empty when absent).
std::vector<std::string> key_file_list(std::string_view text, std::string_view section,
                                       std::string_view key) {
    std::string_view current;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with('[') && line.ends_with(']')) {
            current = line.substr(1, line.size() - 2);
            continue;
        }
        // The character right after the key must be '=', so a key that merely starts with `key`
        // does not match, and neither does one with a space before '='. Only the first matching
        // line counts.
        if (current != section || !line.starts_with(key) || line.substr(key.size()).find('=') != 0) continue;
        std::vector<std::string> items;
        std::string_view value = line.substr(key.size() + 1);
        while (!value.empty()) {
            const auto semi = value.find(';');
            // Empty items from ";;" or a trailing ";" are skipped.
            if (semi != 0) items.emplace_back(value.substr(0, semi));
            value.remove_prefix(semi == std::string_view::npos ? value.size() : semi + 1);
        }
        return items;
    }
    return {};
}

}  // namespace

bool handler_registered(const HandlerEntry& entry) {
    const std::string mime = "x-scheme-handler/" + entry.scheme;
    auto text = read_text(entry.applications_dir / entry.file_name);
    // The text must match exactly, so a changed executable path or product name makes the
    // registration run again.
    if (!text || *text != handler_entry_text(entry)) return false;
    auto cache = read_text(entry.applications_dir / "mimeinfo.cache");
    if (!cache) return false;
    auto handlers = key_file_list(*cache, "MIME Cache", mime);
    if (std::ranges::find(handlers, entry.file_name) == handlers.end()) return false;
    auto defaults = read_text(entry.mimeapps_list);
    if (!defaults) return false;
    auto chosen = key_file_list(*defaults, "Default Applications", mime);
    // It is not enough to be listed: the entry must be the first choice.
    return !chosen.empty() && chosen.front() == entry.file_name;
}

std::expected<void, std::string> register_handler(const HandlerEntry& entry) {
    if (handler_registered(entry)) return {};
    auto path = entry.applications_dir / entry.file_name;
    if (auto written = os::write_file_atomically(path, handler_entry_text(entry)); !written)
        return std::unexpected(os::path_error(path, written.error()));
    // TRY returns the first failure, so xdg-mime does not run when the database update fails.
    TRY(run_program({"update-desktop-database", entry.applications_dir.string()}));
    return run_program({"xdg-mime", "default", entry.file_name, "x-scheme-handler/" + entry.scheme});
}

}  // namespace vistrel::deeplink
