#include "lima/cancel.hpp"

#include <signal.h>

#include <mutex>

namespace vistrel::lima {

namespace {

// The one cancellable operation. The mutex guards all three members; it is never held while
// anything but kill(2) runs.
struct Slot {
    std::mutex mutex;
    bool open = false;
    bool cancelled = false;
    pid_t group = -1;
};

Slot& slot() {
    static Slot s;
    return s;
}

thread_local CancellableRun* t_current = nullptr;

}  // namespace

CancellableRun::CancellableRun() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.open = true;
    s.cancelled = false;
    s.group = -1;
    t_current = this;
}

CancellableRun::~CancellableRun() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.open = false;
    s.cancelled = false;
    s.group = -1;
    t_current = nullptr;
}

bool CancellableRun::cancelled() const {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    return s.cancelled;
}

CancellableRun* CancellableRun::of_this_thread() { return t_current; }

bool CancellableRun::attach(pid_t group) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (s.cancelled) {
        ::kill(-group, SIGKILL);
        return false;
    }
    s.group = group;
    return true;
}

void CancellableRun::detach() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.group = -1;
}

bool cancel_running() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.open) return false;
    s.cancelled = true;
    if (s.group > 0) ::kill(-s.group, SIGKILL);
    return true;
}

}  // namespace vistrel::lima
