#pragma once
// The operating system, wrapped once: an owning descriptor, reads and writes that finish their
// job, and every system call's failure as a value. EINTR is retried here and nowhere else, and
// errno is read here and nowhere else; callers get an os::Error whose text is the one form the
// program shows: "{strerror} (os error {n})", e.g. "No such file or directory (os error 2)".
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/try.hpp"

namespace vistrel::os {

// The text of an error number: the C library's description, a blank and "(os error {code})".
std::string error_text(int code);

// A failed system call: its error number. Converts to its text where an error is text.
struct Error {
    int code = 0;

    std::string text() const { return error_text(code); }
    explicit operator std::string() const { return text(); }
    bool operator==(int other) const { return code == other; }

    // errno as it is right now: for the wrappers below and calls() of this header only.
    static Error last() { return Error{errno}; }
    static Error from(const std::error_code& ec) { return Error{ec.value()}; }
};

template <typename T>
using Result = std::expected<T, Error>;

// "{path}: {error text}": a failed file operation told with the file it was about, for errors
// that go on as text.
std::string path_error(const std::filesystem::path& path, const Error& error);

// An owned file descriptor, closed when dropped. -1 is "none".
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1);  // closes the one it held; a close error is dropped
    // Closes now and reports what close() said (a write-back error of some file systems).
    Result<void> close();

  private:
    int m_fd = -1;
};

// Runs `call` (a system call that fails with -1 and errno) again while it is interrupted by a
// signal, and gives its result or the error. For the calls without a wrapper below.
template <typename F>
auto call(F&& f) -> Result<decltype(f())> {
    for (;;) {
        auto r = f();
        if (r != -1) return r;
        if (errno != EINTR) return std::unexpected(Error::last());
    }
}
// The same for a call whose only result is success.
template <typename F>
Result<void> check(F&& f) {
    TRY(call(std::forward<F>(f)));
    return {};
}

// Files.
Result<Fd> open(const std::filesystem::path& path, int flags, mode_t mode = 0);
Result<Fd> open_at(int dir_fd, const char* path, int flags, mode_t mode = 0);
Result<struct stat> fstat(int fd);
Result<struct stat> stat(const std::filesystem::path& path);
Result<struct stat> lstat(const std::filesystem::path& path);
Result<void> fsync(int fd);
Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to);
Result<void> unlink(const std::filesystem::path& path);
Result<void> chmod(const std::filesystem::path& path, mode_t mode);
Result<std::string> readlink(const std::filesystem::path& path);
Result<std::filesystem::path> realpath(const std::filesystem::path& path);

// Whole files.
// The absolute, link-free form when the file system gives one; the path unchanged otherwise.
// A link that leads to a file still to be created gives that file's path.
std::filesystem::path resolve_real_path(const std::filesystem::path& path);
// Replaces the file at the path's real path, creating the folders above it. The temporary file
// beside it is created fresh (never through a link) with mode 0600 before any byte is written,
// synced, given the old file's permission bits and renamed over it, and the folder is synced;
// the temporary file is removed on every failure. Links that lead in a loop are ELOOP.
// `still_current`, when given, runs with the new text on disk, just before the rename: for a file
// another program may write, the caller checks here that the file is still the one it read;
// false abandons the write (the file is left alone) with ECANCELED. With `only_if_absent` the
// rename itself fails with EEXIST when a file appeared at the path by then (where the file system
// can tell). Gives the status of the new file as it was moved into place.
Result<struct stat> write_file_atomically(const std::filesystem::path& path, std::string_view text,
                                          const std::function<bool()>& still_current = {},
                                          bool only_if_absent = false);

// The program file a process runs: `process` is a process id or "self". A file replaced or
// removed since the process started (after an update) is named without the kernel's
// " (deleted)" mark, so the path leads to the program that is there now.
Result<std::filesystem::path> executable_of(std::string_view process);
// The program file this process runs: executable_of("self").
Result<std::filesystem::path> current_executable();

// Reading and writing.
// One read: the bytes read (0 at the end of the stream). EAGAIN comes back as an error.
Result<std::size_t> read(int fd, std::span<char> buffer);
// One read at `offset`, leaving the file position as it is.
Result<std::size_t> pread(int fd, std::span<char> buffer, off_t offset);
// One write, with SIGPIPE held back on this thread: a reader that went away is EPIPE, not the
// end of this program.
Result<std::size_t> write(int fd, std::string_view data);
// All of `data`, through short writes and (on a non-blocking descriptor) full pipes.
Result<void> write_all(int fd, std::string_view data);
// Everything up to the end of the stream. More than `limit` bytes is EFBIG.
Result<std::string> read_all(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());
// Turns O_NONBLOCK on or off, keeping the descriptor's other status flags.
Result<void> set_nonblocking(int fd, bool on);
// Waits for events; a signal ends the wait early with no events.
Result<int> poll(std::span<pollfd> fds, int timeout_ms);

// Pipes and processes.
struct Pipe {
    Fd read, write;
};
Result<Pipe> pipe(int flags);
Result<pid_t> waitpid(pid_t pid, int* status, int flags);

// Sockets.
Result<Fd> socket(int domain, int type, int protocol);
Result<Fd> accept(int listener, int flags);
Result<void> connect(int fd, const sockaddr* address, socklen_t length);

}  // namespace vistrel::os
