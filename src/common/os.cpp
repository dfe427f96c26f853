#include "common/os.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/test_hooks.hpp"
#include "common/try.hpp"

namespace vistrel::os {

std::string error_text(int code) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string path_error(const std::filesystem::path& path, const Error& error) {
    return path.string() + ": " + error.text();
}

void Fd::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

Result<void> Fd::close() {
    if (m_fd < 0) return {};
    // After EINTR the descriptor is gone on Linux; closing again could hit someone else's.
    if (::close(release()) != 0 && errno != EINTR) return std::unexpected(Error::last());
    return {};
}

Result<Fd> open(const std::filesystem::path& path, int flags, mode_t mode) {
    auto fd = TRY(call([&] { return ::open(path.c_str(), flags, mode); }));
    return Fd(fd);
}

Result<Fd> open_at(int dir_fd, const char* path, int flags, mode_t mode) {
    auto fd = TRY(call([&] { return ::openat(dir_fd, path, flags, mode); }));
    return Fd(fd);
}

Result<struct stat> fstat(int fd) {
    struct stat st {};
    TRY(check([&] { return ::fstat(fd, &st); }));
    return st;
}

Result<struct stat> stat(const std::filesystem::path& path) {
    struct stat st {};
    TRY(check([&] { return ::stat(path.c_str(), &st); }));
    return st;
}

Result<struct stat> lstat(const std::filesystem::path& path) {
    struct stat st {};
    TRY(check([&] { return ::lstat(path.c_str(), &st); }));
    return st;
}

Result<void> fsync(int fd) {
    return check([&] { return ::fsync(fd); });
}

Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    return check([&] { return ::rename(from.c_str(), to.c_str()); });
}

Result<void> unlink(const std::filesystem::path& path) {
    return check([&] { return ::unlink(path.c_str()); });
}

Result<void> chmod(const std::filesystem::path& path, mode_t mode) {
    return check([&] { return ::chmod(path.c_str(), mode); });
}

Result<std::string> readlink(const std::filesystem::path& path) {
    std::vector<char> buffer(256);
    for (;;) {
        auto n = TRY(call([&] { return ::readlink(path.c_str(), buffer.data(), buffer.size()); }));
        if (static_cast<std::size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

Result<std::filesystem::path> realpath(const std::filesystem::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::unexpected(Error::last());
    std::filesystem::path out(resolved);
    ::free(resolved);
    return out;
}

namespace {

namespace fs = std::filesystem;

// A rename that a test can make fail. With `no_replace`, a file at `to` stays and the rename is
// EEXIST; a file system that cannot promise that takes the plain rename.
Result<void> checked_rename(const std::filesystem::path& from, const std::filesystem::path& to,
                            bool no_replace) {
    if (int err = test_hooks()->take_rename_failure()) return std::unexpected(Error{err});
    if (no_replace) {
        auto renamed = check(
            [&] { return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE); });
        if (renamed || (renamed.error() != EINVAL && renamed.error() != ENOSYS)) return renamed;
    }
    return os::rename(from, to);
}

// The path with every symbolic link followed, also when the last target does not exist yet
// (a link that points at a file still to be created); nothing when links lead in a loop.
std::optional<fs::path> follow_links(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return path;
    const fs::path relative = absolute.relative_path();
    std::vector<fs::path> rest(relative.begin(), relative.end());
    std::reverse(rest.begin(), rest.end());  // a stack: the next component is at the back
    fs::path done = absolute.root_path();
    bool missing = false;
    int hops = 0;
    while (!rest.empty()) {
        fs::path part = std::move(rest.back());
        rest.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            done = done.parent_path();
            continue;
        }
        fs::path next = done / part;
        bool is_link = false;
        if (!missing) {
            auto st = os::lstat(next);
            missing = !st;  // then nothing further down can exist either
            is_link = st && S_ISLNK(st->st_mode);
        }
        if (!is_link) {
            done = std::move(next);
            continue;
        }
        if (++hops > 40) return std::nullopt;
        fs::path target = fs::read_symlink(next, ec);
        if (ec) return std::nullopt;
        if (target.is_absolute()) done = target.root_path();
        const fs::path target_parts = target.relative_path();
        std::vector<fs::path> parts(target_parts.begin(), target_parts.end());
        rest.insert(rest.end(), parts.rbegin(), parts.rend());
    }
    return done;
}

}  // namespace

std::filesystem::path resolve_real_path(const std::filesystem::path& path) {
    if (auto real = os::realpath(path)) return *real;
    // A dangling link: its target is where the file belongs, so the link keeps working.
    if (auto st = os::lstat(path); !st && st.error() != ENOENT) return path;
    auto followed = follow_links(path);
    if (!followed) return path;
    std::error_code ec;
    if (*followed == fs::absolute(path, ec)) return path;  // no link on the way
    return *followed;
}

Result<struct stat> write_file_atomically(const std::filesystem::path& path, std::string_view text,
                                          const std::function<bool()>& still_current, bool only_if_absent) {
    fs::path real = resolve_real_path(path);
    // Only a link that leads nowhere in the end (a loop) is still a link here; replacing it
    // would break the person's arrangement, so the write stops.
    if (auto link = os::lstat(real); link && S_ISLNK(link->st_mode)) return std::unexpected(Error{ELOOP});
    fs::path folder = real.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(Error::from(ec));
    }
    // A name of its own for every write, so two writers never fill one temporary file.
    std::string temp_name = (folder.empty() ? fs::path(".") : folder).native() + "/." +
                            real.filename().native() + ".XXXXXX.merovant-tmp";
    const int suffix = static_cast<int>(std::string_view(".merovant-tmp").size());
    const int created = TRY(os::call([&] { return ::mkostemps(temp_name.data(), suffix, O_CLOEXEC); }));
    const fs::path temp(temp_name);
    os::Fd fd(created);
    auto written = [&]() -> os::Result<struct stat> {
        TRY(os::check([&] { return ::fchmod(fd.get(), 0600); }));
        TRY(os::write_all(fd.get(), text));
        TRY(os::fsync(fd.get()));
        if (auto st = os::stat(real)) (void)::fchmod(fd.get(), st->st_mode & 07777);
        const struct stat done = TRY(os::fstat(fd.get()));
        TRY(fd.close());
        if (still_current && !still_current()) return std::unexpected(Error{ECANCELED});
        TRY(checked_rename(temp, real, only_if_absent));
        return done;
    }
    ();
    if (!written) {
        fd.reset();
        (void)os::unlink(temp);
        return std::unexpected(written.error());
    }
    // The rename itself lasts once the folder is on disk too.
    if (auto dir = os::open(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC))
        (void)os::fsync(dir->get());
    return *written;
}

Result<std::filesystem::path> executable_of(std::string_view process) {
    std::string target = TRY(readlink("/proc/" + std::string(process) + "/exe"));
    constexpr std::string_view deleted_mark = " (deleted)";
    if (target.size() > deleted_mark.size() && target.ends_with(deleted_mark))
        target.resize(target.size() - deleted_mark.size());
    return std::filesystem::path(std::move(target));
}

Result<std::filesystem::path> current_executable() { return executable_of("self"); }

Result<std::size_t> read(int fd, std::span<char> buffer) {
    auto n = TRY(call([&] { return ::read(fd, buffer.data(), buffer.size()); }));
    return static_cast<std::size_t>(n);
}

Result<void> set_nonblocking(int fd, bool on) {
    const int flags = TRY(call([&] { return ::fcntl(fd, F_GETFL); }));
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted == flags) return {};
    return check([&] { return ::fcntl(fd, F_SETFL, wanted); });
}

Result<std::size_t> pread(int fd, std::span<char> buffer, off_t offset) {
    auto n = TRY(call([&] { return ::pread(fd, buffer.data(), buffer.size(), offset); }));
    return static_cast<std::size_t>(n);
}

Result<std::size_t> write(int fd, std::string_view data) {
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE);
    auto n = call([&] { return ::write(fd, data.data(), data.size()); });
    // The SIGPIPE our write raised is taken off this thread before it is unblocked. The kernel
    // raises it also when the reader left half-way through a write that still reports the
    // bytes it wrote, so look at what is pending rather than at the result.
    if (!was_pending) {
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            timespec zero{0, 0};
            while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    return static_cast<std::size_t>(TRY(std::move(n)));
}

Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = write(fd, data);
        if (!n && (n.error() == EAGAIN || n.error() == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            (void)poll(std::span(&p, 1), -1);
            continue;
        }
        const std::size_t written = TRY(std::move(n));
        if (written == 0) return std::unexpected(Error{EIO});
        data.remove_prefix(written);
    }
    return {};
}

Result<std::string> read_all(int fd, std::size_t limit) {
    // Straight into the text; a regular file's size is a hint only (it may change meanwhile).
    const std::size_t most = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
    std::size_t capacity = std::min<std::size_t>(1 << 16, most);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        capacity = std::min(static_cast<std::size_t>(st.st_size), limit) + 1;
    std::string out;
    out.resize(capacity);
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            if (used > limit) return std::unexpected(Error{EFBIG});
            out.resize(std::min(out.size() * 2, most));
        }
        const std::size_t n = TRY(read(fd, std::span(out.data() + used, out.size() - used)));
        if (n == 0) break;
        used += n;
    }
    if (used > limit) return std::unexpected(Error{EFBIG});
    out.resize(used);
    return out;
}

Result<int> poll(std::span<pollfd> fds, int timeout_ms) {
    int n = ::poll(fds.data(), fds.size(), timeout_ms);
    if (n >= 0) return n;
    if (errno == EINTR) return 0;
    return std::unexpected(Error::last());
}

Result<Pipe> pipe(int flags) {
    int fds[2];
    TRY(check([&] { return ::pipe2(fds, flags); }));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

Result<pid_t> waitpid(pid_t pid, int* status, int flags) {
    return call([&] { return ::waitpid(pid, status, flags); });
}

Result<Fd> socket(int domain, int type, int protocol) {
    auto fd = TRY(call([&] { return ::socket(domain, type, protocol); }));
    return Fd(fd);
}

Result<Fd> accept(int listener, int flags) {
    auto fd = TRY(call([&] { return ::accept4(listener, nullptr, nullptr, flags); }));
    return Fd(fd);
}

Result<void> connect(int fd, const sockaddr* address, socklen_t length) {
    if (::connect(fd, address, length) == 0) return {};
    if (errno != EINTR) return std::unexpected(Error::last());
    // An interrupted connect goes on in the background; calling it again would fail. Wait for
    // it to end and read how it ended.
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR) return std::unexpected(Error::last());
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return std::unexpected(Error::last());
    if (error != 0) return std::unexpected(Error{error});
    return {};
}

}  // namespace vistrel::os
