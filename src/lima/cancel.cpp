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

// Opens (or closes) the slot for `run`: nothing cancelled yet, no tool running.
void set_current(CancellableRun* run) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.open = run != nullptr;
    s.cancelled = false;
    s.group = -1;
    t_current = run;
}

}  // namespace

CancellableRun::CancellableRun() { set_current(this); }

CancellableRun::~CancellableRun() { set_current(nullptr); }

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
