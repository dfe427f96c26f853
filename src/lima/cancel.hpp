#pragma once
// The long VM tool runs a person waits for (creating the VM, downloading the runner image) can
// be cancelled. Such an operation opens a CancellableRun on its thread; every streamed run made
// inside it starts the tool leading a process group of its own, so `cancel_running` ends the
// tool and everything it started. The operation then cleans up what the tool left and answers
// cancelled_text. One such operation runs at a time.
#include <sys/types.h>

#include <string_view>

namespace vistrel::lima {

inline constexpr std::string_view cancelled_text = "The operation was cancelled.";

class CancellableRun {
  public:
    CancellableRun();
    ~CancellableRun();
    CancellableRun(const CancellableRun&) = delete;
    CancellableRun& operator=(const CancellableRun&) = delete;

    // True once the person cancelled (also when nothing was running at that moment).
    bool cancelled() const;

    // The open run of the calling thread, or nullptr.
    static CancellableRun* of_this_thread();

    // The streamed runner's part: a tool now runs as the group `group`; false when the run was
    // already cancelled, and then the group has been ended. `detach` when the tool has ended.
    bool attach(pid_t group);
    void detach();
};

// Cancels the operation under way: its tool's process group is killed, and what the
// operation would start next does not start. False when none runs.
bool cancel_running();

}  // namespace vistrel::lima
