/*
 * Resolves the per-user base folders: an XDG variable counts only when it is set, not empty and
 * absolute, and otherwise a fixed subfolder of the home folder is used. The app folders then
 * append the program's identifier to a base. Whenever a piece is missing, nullopt is passed up
 * through every layer.
 */
#include "common/xdg.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "context/values.hpp"

namespace vistrel::xdg {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    // An empty value is handled the same as an unset one.
    if (!v || !*v) return std::nullopt;
    std::filesystem::path p(v);
    // A relative value is dropped, so the caller falls back to the home subfolder.
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

std::optional<std::filesystem::path> base_dir(const char* var, const char* under_home) {
    if (auto p = absolute_env(var)) return p;
    auto home = home_dir();
    if (!home) return std::nullopt;
    // Example: with HOME=/home/u and XDG_DATA_HOME unset, the result is /home/u/.local/share.
    return *home / under_home;
}

std::optional<std::filesystem::path> app_dir(std::optional<std::filesystem::path> base) {
    if (!base) return std::nullopt;
    return *base / std::string(values::identifier);
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    const char* v = std::getenv("HOME");
    if (v && *v) return std::filesystem::path(v);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit, and then a 16384-byte buffer is used.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A failed lookup, or no entry for the uid, gives nullopt; the buffer is not resized and
    // retried.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || !*found->pw_dir)
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> data_home() { return base_dir("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> config_home() { return base_dir("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> cache_home() { return base_dir("XDG_CACHE_HOME", ".cache"); }
std::optional<std::filesystem::path> app_data_dir() { return app_dir(data_home()); }
std::optional<std::filesystem::path> app_config_dir() { return app_dir(config_home()); }
std::optional<std::filesystem::path> app_cache_dir() { return app_dir(cache_home()); }

}  // namespace vistrel::xdg
