#pragma once
// The long VM tool runs a person waits for (creating the VM, downloading the runner image) can
// be cancelled. Such an operation opens a CancellableRun on its thread, named by the page that
// started it; every streamed run made inside it starts the tool leading a process group of its
// own, so `cancel_running` ends the tool and everything it started. The operation then cleans up
// what the tool left and answers cancelled_text. Several such operations may run at once; each
// is cancelled by its own name.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel::lima {

inline constexpr std::string_view cancelled_text = "The operation was cancelled.";

class CancellableRun {
  public:
    // An operation without a name is reached only by cancelling every one.
    explicit CancellableRun(std::optional<std::string> operation = std::nullopt);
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

    struct Entry;

  private:
    std::shared_ptr<Entry> m_entry;
    CancellableRun* m_outer;  // the thread's run before this one
};

// Cancels the operation named `operation`, or every one under way when no name is given: its
// tool's process group is killed, and what it would start next does not start. False when none
// of them runs. A name that runs nothing yet is kept for a while, so an operation whose Cancel
// came before the operation itself got going starts cancelled.
bool cancel_running(const std::optional<std::string>& operation = std::nullopt);

}  // namespace vistrel::lima
