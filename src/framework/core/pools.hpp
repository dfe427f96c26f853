#pragma once
// The two thread pools behind fw::spawn and fw::spawn_blocking, as classes so tests can make
// their own. A task that throws is logged and dropped: exceptions never leave a pool thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vistrel::fw {

// A fixed number of threads taking tasks from one FIFO queue.
class WorkerPool {
  public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();  // runs what is queued, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> task);
    std::size_t thread_count() const { return m_threads.size(); }

  private:
    void loop();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// Starts a thread whenever a job arrives and no thread is idle (up to `max_threads`, after which
// jobs wait in the queue); a thread idle for `keep_alive` ends.
class BlockingPool {
  public:
    BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive);
    ~BlockingPool();  // runs what is queued, then waits for its threads
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void post(std::function<void()> job);
    std::size_t live_threads() const;

  private:
    void loop();
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_all_ended;
    std::deque<std::function<void()>> m_queue;
    std::size_t m_max_threads;
    std::chrono::milliseconds m_keep_alive;
    std::size_t m_live = 0;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

// Runs `task`, logging instead of propagating an exception.
void run_guarded(const std::function<void()>& task) noexcept;

}  // namespace vistrel::fw
