#include "framework/core/runtime.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include "common/log.hpp"
#include "framework/core/pools.hpp"

namespace vistrel::fw {
namespace {
constexpr std::string_view log_target = "merovant_vistrel_lib::runtime";

// The process-wide pools are created on first use and never destroyed: detached command tasks
// may still run while static destructors go, and joining them at exit would only delay it.
WorkerPool& workers() {
    static WorkerPool* pool = [] {
        unsigned n = std::thread::hardware_concurrency();
        return new WorkerPool(n < 2 ? 2 : n);  // mutate: skip (one processor: no test machine has so few)
    }();
    return *pool;
}

BlockingPool& blocking() {
    static BlockingPool* pool = new BlockingPool(512, std::chrono::seconds(10));
    return *pool;
}
}  // namespace

void run_guarded(const std::function<void()>& task) noexcept {
    try {
        task();
    } catch (const std::exception& e) {
        log_error(log_target, std::string("runtime: a task failed: ") + e.what());
    } catch (...) {
        log_error(log_target, "runtime: a task failed");
    }
}

WorkerPool::WorkerPool(std::size_t threads) {
    m_threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads) t.join();
}

void WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void WorkerPool::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        run_guarded(task);
    }
}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : m_max_threads(std::max<std::size_t>(max_threads, 1)), m_keep_alive(keep_alive) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    m_all_ended.wait(lock, [this] { return m_live == 0; });
}

void BlockingPool::post(std::function<void()> job) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(job));
    if (m_idle >= m_queue.size() || m_live >= m_max_threads) {
        m_wake.notify_one();
        return;
    }
    ++m_live;
    // Threads are detached and counted; the destructor waits for the count to reach zero.
    std::thread([this] { loop(); }).detach();
}

std::size_t BlockingPool::live_threads() const {
    std::lock_guard lock(m_mutex);
    return m_live;
}

void BlockingPool::loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_queue.empty()) {
            if (m_stopping) break;
            ++m_idle;
            bool woke =
                m_wake.wait_for(lock, m_keep_alive, [this] { return m_stopping || !m_queue.empty(); });
            --m_idle;
            if (!woke) break;  // idle for too long
            continue;
        }
        auto job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        run_guarded(job);
        job = nullptr;  // release what the job captured before taking the lock again
        lock.lock();
    }
    --m_live;
    if (m_live == 0) m_all_ended.notify_all();
}

void spawn(std::function<void()> task) { workers().post(std::move(task)); }

void spawn_blocking(std::function<void()> job) { blocking().post(std::move(job)); }

}  // namespace vistrel::fw
