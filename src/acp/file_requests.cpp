#include "acp/file_requests.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <deque>

#include "common/os.hpp"
#include "common/process.hpp"
#include "common/search_path.hpp"
#include "common/test_hooks.hpp"
#include "common/text.hpp"
#include "common/try.hpp"

namespace vistrel::acp {

namespace {

using Outcome = std::expected<Json, std::string>;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }
std::unexpected<std::string> fail_os(const os::Error& err) { return std::unexpected(err.text()); }

// The non-empty components of an absolute path, "." dropped.
std::vector<std::string> path_components(std::string_view path) {
    std::vector<std::string> out;
    for (auto piece : path_pieces(path))
        if (piece != ".") out.emplace_back(piece);
    return out;
}

bool has_dot_dot(std::string_view path) {
    for (auto piece : path_pieces(path))
        if (piece == "..") return true;
    return false;
}

std::string join_components(const std::vector<std::string>& comps, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "/" + comps[i];
    return out.empty() ? "/" : out;
}

// The path with everything up to its deepest existing ancestor resolved on disk and the rest
// kept as written.
std::expected<std::string, std::string> resolve(std::string_view path) {
    const auto comps = path_components(path);
    std::size_t n = comps.size();
    std::deque<std::string> remembered;
    for (;;) {
        std::string current = join_components(comps, n);
        if (current.find('\0') == std::string::npos && os::stat(current)) break;
        if (n == 0) return fail(fs_errors::bad_path);
        remembered.push_front(comps[n - 1]);
        --n;
    }
    auto real = os::realpath(join_components(comps, n));
    if (!real) return fail_os(real.error());
    std::string out = real->string();
    for (const auto& c : remembered) {
        if (out.back() != '/') out += '/';
        out += c;
    }
    return out;
}

// The part of `resolved` below `folder`, compared by components ("" for the folder itself).
std::optional<std::string> relative_inside(const std::string& folder, const std::string& resolved) {
    if (folder == "/") return resolved.substr(1);
    if (resolved == folder) return std::string();
    if (resolved.starts_with(folder + '/')) return resolved.substr(folder.size() + 1);
    return std::nullopt;
}

// Where openat2 is missing (an old kernel, or a sandbox that filters it): walk the pieces one
// by one without following any link. The path was resolved on disk already, so a link met here
// appeared since, or dangles; either way it may lead out, and is refused as leading out.
os::Result<os::Fd> open_by_walk(int dir_fd, const std::string& rel, int flags, mode_t mode) {
    const auto pieces = path_pieces(rel);
    auto dup = TRY(os::call([&] { return ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0); }));
    os::Fd current(dup);
    auto link_or = [&](std::string_view piece, os::Error err) -> os::Error {
        struct stat st {};
        std::string name(piece);
        if (::fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return os::Error{EXDEV};
        return err;
    };
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        std::string name(pieces[i]);
        auto next = os::open_at(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (!next) return std::unexpected(link_or(pieces[i], next.error()));
        current = std::move(*next);
    }
    const std::string last = pieces.empty() ? std::string(".") : std::string(pieces.back());
    auto fd = os::open_at(current.get(), last.c_str(),
                          flags | O_NOFOLLOW | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY), mode);
    if (!fd) return std::unexpected(link_or(last, fd.error()));
    return fd;
}

// Opens `rel` beneath the session folder: no symbolic link, "..", or a swap made after our
// checks can take the open outside it.
os::Result<os::Fd> open_beneath(int dir_fd, const std::string& rel, int flags, mode_t mode) {
    if (rel.find('\0') != std::string::npos) return std::unexpected(os::Error{EINVAL});
    if (test_hooks()->open_by_walk()) return open_by_walk(dir_fd, rel, flags, mode);
    open_how how{};
    // openat2 refuses flags that do not go with O_PATH.
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY));
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const char* name = rel.empty() ? "." : rel.c_str();
    const auto open_once = [&] {
        return os::call([&] { return ::syscall(SYS_openat2, dir_fd, name, &how, sizeof how); });
    };
    auto fd = open_once();
    // EAGAIN: a rename anywhere raced a lookup through "..", which only a link made since our
    // checks can bring into the path; it is worth a few more tries. No test makes that race at will.
    for (int attempt = 1; attempt < 16 && !fd && fd.error() == EAGAIN; ++attempt)  // mutate: skip (above)
        fd = open_once();                                                          // mutate: skip (above)
    // A kernel without openat2, or a filter that refuses it, gets the walk (tested through its
    // hook: no test here can take openat2 away).
    if (!fd && (fd.error() == ENOSYS || fd.error() == EPERM))  // mutate: skip (said above)
        return open_by_walk(dir_fd, rel, flags, mode);
    return os::Fd(static_cast<int>(TRY(std::move(fd))));
}

std::unexpected<std::string> open_error(const os::Error& error) {
    // RESOLVE_BENEATH refuses an escape with EXDEV.
    if (error == EXDEV) return fail(fs_errors::outside);
    return fail_os(error);
}

// A non-negative integer written without fraction or exponent.
std::optional<std::uint64_t> whole_number(const Json* v) {
    if (!v || !v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    auto n = v->get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

Outcome read_text(const SessionFolder& folder, const std::string& rel, const Json& params) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    auto f = open_beneath(folder.fd(), rel, O_RDONLY | O_NONBLOCK, 0);  // mutate: skip (no O_CREAT)
    if (!f) return open_error(f.error());
    auto st = os::fstat(f->get());
    if (!st) return fail_os(st.error());
    if (S_ISDIR(st->st_mode)) return fail_os(os::Error{EISDIR});
    if (!S_ISREG(st->st_mode)) return fail(fs_errors::not_regular);
    if (static_cast<std::uint64_t>(st->st_size) > max_read_bytes) return fail(fs_errors::too_large);
    auto read = os::read_all(f->get(), max_read_bytes);
    if (!read && read.error() == EFBIG) return fail(fs_errors::too_large);  // it grew meanwhile
    if (!read) return fail_os(read.error());
    std::string text = std::move(*read);
    if (!text::is_valid_utf8(text)) return fail(fs_errors::not_utf8);

    const auto line = whole_number(json_find(params, "line"));
    const std::size_t skip = line && *line > 0 ? static_cast<std::size_t>(*line - 1) : 0;
    const auto limit = whole_number(json_find(params, "limit"));
    std::string content;
    if (skip == 0 && !limit) {
        content = std::move(text);
    } else {
        auto lines = collect_lines_skipping(text, skip);
        std::size_t keep = lines.size();
        if (limit) keep = std::min(keep, static_cast<std::size_t>(*limit));
        for (std::size_t i = 0; i < keep; ++i) {
            if (i) content += '\n';
            content.append(lines[i]);
        }
    }
    Json result = Json::object();
    result["content"] = std::move(content);
    return result;
}

// Creates the missing folders above `rel`, each beneath the session folder, with the errors of
// making the whole chain at once: a file where the last folder should be "exists"; a file further
// up is "not a directory" to go through.
std::expected<void, std::string> create_parents(int dir_fd, const std::vector<std::string>& comps) {
    std::string prefix;
    for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
        auto parent = open_beneath(dir_fd, prefix, O_PATH | O_DIRECTORY, 0);  // mutate: skip (no O_CREAT)
        if (!parent) return open_error(parent.error());
        if (auto made = os::check([&] { return ::mkdirat(parent->get(), comps[i].c_str(), 0777); });
            !made && made.error() != EEXIST)
            return fail_os(made.error());
        prefix += (prefix.empty() ? "" : "/") + comps[i];
    }
    if (!prefix.empty()) {
        // Only a name that was there before can be other than a folder.
        auto last = open_beneath(dir_fd, prefix, O_PATH | O_DIRECTORY, 0);  // mutate: skip (no O_CREAT)
        if (!last) return open_error(last.error() == ENOTDIR ? os::Error{EEXIST} : last.error());
    }
    return {};
}

Outcome write_text(const SessionFolder& folder, const std::string& rel, const Json& params) {
    const Json* c = json_find(params, "content");
    const std::string content = c && c->is_string() ? c->get<std::string>() : std::string();
    TRY(create_parents(folder.fd(), path_components(rel)));
    // No O_TRUNC before we know it is a regular file; O_NONBLOCK so a FIFO cannot stall us.
    auto f = open_beneath(folder.fd(), rel, O_WRONLY | O_CREAT | O_NONBLOCK, 0666);
    if (!f) return open_error(f.error());
    const struct stat st = TRY(os::fstat(f->get()));
    if (!S_ISREG(st.st_mode)) return fail(fs_errors::not_regular);
    TRY(os::check([&] { return ::ftruncate(f->get(), 0); }));
    TRY(os::write_all(f->get(), content));
    return Json(nullptr);
}

}  // namespace

std::expected<SessionFolder, std::string> SessionFolder::open(const std::string& canonical_path) {
    return SessionFolder(canonical_path, TRY(os::open(canonical_path, O_PATH | O_DIRECTORY | O_CLOEXEC)));
}

bool is_file_request(const Json& message) {
    if (!message.is_object()) return false;
    const Json* method = json_find(message, "method");
    if (!method || !method->is_string()) return false;
    const auto& m = method->get_ref<const std::string&>();
    return m.size() >= 3 && m.starts_with("fs/") && json_find(message, "id") != nullptr;
}

std::expected<Json, std::string> serve_file_request(const SessionFolder& folder, const Json& request) {
    static const Json null_params = nullptr;
    const Json* p = json_find(request, "params");
    const Json& params = p ? *p : null_params;
    const Json* path_value = json_find(params, "path");
    if (!params.is_object() || !path_value || !path_value->is_string()) return fail(fs_errors::path_required);
    const auto& path = path_value->get_ref<const std::string&>();
    if (path.empty() || path[0] != '/' || has_dot_dot(path)) return fail(fs_errors::not_absolute);
    auto resolved = TRY(resolve(path));
    auto rel = relative_inside(folder.path(), resolved);
    if (!rel) return fail(fs_errors::outside);
    const auto& method = json_find(request, "method")->get_ref<const std::string&>();
    if (method == "fs/read_text_file") return read_text(folder, *rel, params);
    if (method == "fs/write_text_file") return write_text(folder, *rel, params);
    return fail(fs_errors::not_supported);
}

std::vector<std::string_view> collect_lines_skipping(std::string_view text, std::size_t skip) {
    std::vector<std::string_view> lines;
    std::size_t start = 0, index = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::size_t stop = end;
        if (nl != std::string_view::npos && stop > start && text[stop - 1] == '\r') --stop;
        if (index++ >= skip) lines.push_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace vistrel::acp
