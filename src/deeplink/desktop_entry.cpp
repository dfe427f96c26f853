#include "deeplink/desktop_entry.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <system_error>

#include "common/os.hpp"

namespace vistrel::deeplink {

std::string exec_argument(std::string_view arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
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

std::optional<std::filesystem::path> current_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

std::expected<void, std::string> run_program(const std::vector<std::string>& argv) {
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    GError* error = nullptr;
    gint status = 0;
    gchar* err_out = nullptr;
    gboolean ok = g_spawn_sync(nullptr, cargv.data(), nullptr,
                               static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                               nullptr, nullptr, nullptr, &err_out, &status, &error);
    std::string err_text = err_out ? err_out : "";
    g_free(err_out);
    if (!ok) {
        std::string text = argv[0] + ": " + (error ? error->message : "could not start");
        if (error) g_error_free(error);
        return std::unexpected(text);
    }
    if (!g_spawn_check_wait_status(status, &error)) {
        std::string text = argv[0] + ": " + error->message;
        g_error_free(error);
        while (!err_text.empty() && (err_text.back() == '\n' || err_text.back() == ' ')) err_text.pop_back();
        if (!err_text.empty()) text += ": " + err_text.substr(err_text.rfind('\n') + 1);
        return std::unexpected(text);
    }
    return {};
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

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(path.parent_path().string() + ": " + os::error_text(ec.value()));
    auto tmp = path;
    tmp += ".tmp" + std::to_string(::getpid());
    auto fd = os::open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (!fd) return std::unexpected(tmp.string() + ": " + fd.error().text());
    if (auto written = os::write_all(fd->get(), text); !written) {
        fd->reset();
        (void)os::unlink(tmp);
        return std::unexpected(tmp.string() + ": " + written.error().text());
    }
    fd->reset();
    if (auto renamed = os::rename(tmp, path); !renamed) {
        (void)os::unlink(tmp);
        return std::unexpected(path.string() + ": " + renamed.error().text());
    }
    return {};
}

std::expected<void, std::string> register_handler(const HandlerEntry& entry) {
    auto path = entry.applications_dir / entry.file_name;
    if (auto written = write_file_atomically(path, handler_entry_text(entry)); !written) return written;
    if (auto r = run_program({"update-desktop-database", entry.applications_dir.string()}); !r) return r;
    return run_program({"xdg-mime", "default", entry.file_name, "x-scheme-handler/" + entry.scheme});
}

}  // namespace vistrel::deeplink
