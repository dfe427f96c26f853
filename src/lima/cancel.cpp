#include "lima/cancel.hpp"

#include <signal.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace vistrel::lima {

struct CancellableRun::Entry {
    std::optional<std::string> operation;
    bool cancelled = false;
    pid_t group = -1;  // mutate: skip (none: any value below one)
};

namespace {

// How many names of operations cancelled before they started are kept (oldest forgotten first).
constexpr std::size_t max_early_cancels = 32;

// The open operations. The mutex guards the list and every entry's members; it is never held
// while anything but kill(2) runs.
struct Registry {
    std::mutex mutex;
    std::vector<CancellableRun::Entry*> open;
    std::deque<std::string> early_cancels;
};

Registry& registry() {
    static Registry r;
    return r;
}

thread_local CancellableRun* t_current = nullptr;

}  // namespace

CancellableRun::CancellableRun(std::optional<std::string> operation)
    : m_entry(std::make_shared<Entry>()), m_outer(t_current) {
    m_entry->operation = std::move(operation);
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (m_entry->operation) {
            auto early = std::ranges::find(r.early_cancels, *m_entry->operation);
            if (early != r.early_cancels.end()) {
                r.early_cancels.erase(early);
                m_entry->cancelled = true;
            }
        }
        r.open.push_back(m_entry.get());
    }
    t_current = this;
}

CancellableRun::~CancellableRun() {
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        std::erase(r.open, m_entry.get());
    }
    t_current = m_outer;
}

bool CancellableRun::cancelled() const {
    std::lock_guard lock(registry().mutex);
    return m_entry->cancelled;
}

CancellableRun* CancellableRun::of_this_thread() { return t_current; }

bool CancellableRun::attach(pid_t group) {
    std::lock_guard lock(registry().mutex);
    if (m_entry->cancelled) {
        ::kill(-group, SIGKILL);
        return false;
    }
    m_entry->group = group;
    return true;  // mutate: skip (the runner learns of a cancel from cancelled() once the tool ends)
}

void CancellableRun::detach() {
    std::lock_guard lock(registry().mutex);
    m_entry->group = -1;
}

bool cancel_running(const std::optional<std::string>& operation) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    bool found = false;
    for (auto* entry : r.open) {
        if (operation && entry->operation != operation) continue;
        found = true;
        entry->cancelled = true;
        if (entry->group > 0) ::kill(-entry->group, SIGKILL);  // mutate: skip (a group is -1 or a pid)
    }
    if (operation && !found) {
        r.early_cancels.push_back(*operation);
        while (r.early_cancels.size() > max_early_cancels) r.early_cancels.pop_front();
    }
    return found;
}

}  // namespace vistrel::lima
