#include "common/os.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/try.hpp"

namespace vistrel::os {

std::string error_text(int code) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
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
    if (!n) return std::unexpected(n.error());
    return static_cast<std::size_t>(*n);
}

Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = write(fd, data);
        if (!n && (n.error() == EAGAIN || n.error() == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            (void)poll(std::span(&p, 1), -1);
            continue;
        }
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return std::unexpected(Error{EIO});
        data.remove_prefix(*n);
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
        auto n = read(fd, std::span(out.data() + used, out.size() - used));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        used += *n;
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
