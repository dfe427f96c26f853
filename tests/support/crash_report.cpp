// Linked into every test program: a test that dies of a signal (an abort from the allocator's
// checks, a bad access) says in which thread and through which calls, before it dies as it
// would have. A fault seen once in a thousand runs can then be read from that one run's log.
//
// The addresses of the test program's own functions are offsets into it:
//   addr2line -f -C -e <program> <offset>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

// The sanitizers report these signals themselves, better.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

namespace {

constexpr struct {
    int number;
    const char* name;
} fatal_signals[] = {
    {SIGABRT, "SIGABRT"}, {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}};

const char* signal_name(int signal) {
    for (const auto& s : fatal_signals)
        if (s.number == signal) return s.name;
    return "a signal";
}

void put(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

// Only what may run in a signal handler, in a heap that may be broken: no allocation.
void report(int signal) {
    char name[32] = "?";
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/comm", static_cast<long>(::syscall(SYS_gettid)));
    if (int fd = ::open(path, O_RDONLY | O_CLOEXEC); fd >= 0) {
        ssize_t n = ::read(fd, name, sizeof name - 1);
        ::close(fd);
        name[n > 0 ? n : 0] = '\0';
        if (char* end = std::strchr(name, '\n')) *end = '\0';
    }
    char line[160];
    std::snprintf(line, sizeof line, "\n*** %s in thread \"%s\" (%ld); its calls, innermost first:\n",
                  signal_name(signal), name, static_cast<long>(::syscall(SYS_gettid)));
    put(line);
    void* frames[64];
    int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    put("***\n");
}

void on_fatal_signal(int signal) {
    report(signal);
    // Dies of the same signal, as without this handler.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(signal, &plain, nullptr);
    ::raise(signal);
}

alignas(16) char alternate_stack[64 * 1024];

const bool installed = [] {
    // The first backtrace loads the unwinder, which allocates: done now, not in the handler.
    void* warm[1];
    (void)::backtrace(warm, 1);
    // A thread that ran out of stack still reports (the main thread's; others die quietly).
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const auto& s : fatal_signals) {
        // A handler the program set itself stays.
        struct sigaction old {};
        if (::sigaction(s.number, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            ::sigaction(s.number, &action, nullptr);
    }
    return true;
}();

}  // namespace

#endif
