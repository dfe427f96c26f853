#include "framework/core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/core/pools.hpp"
#include "support/wait_limit.hpp"

namespace vistrel::fw {
namespace {
using namespace std::chrono_literals;

// Waits (bounded) until `done` holds; the pools work on their own threads.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = vistrel::testing::wait_limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(WorkerPool, RunsEveryTaskAndSurvivesOneThatThrows) {
    std::atomic<int> ran{0};
    {
        WorkerPool pool(3);
        pool.post([] { throw std::runtime_error("task failure"); });
        for (int i = 0; i < 100; ++i) pool.post([&] { ++ran; });
    }  // the destructor runs what is queued
    EXPECT_EQ(ran.load(), 100);
}

// A pool of n threads runs n tasks at once: each of these waits until all have started, so one
// thread fewer leaves the last waiting until its turn never comes in time.
TEST(WorkerPool, RunsAsManyTasksAtOnceAsItHasThreads) {
    for (int threads : {1, 3}) {
        std::atomic<int> started{0}, together{0};
        {
            WorkerPool pool(static_cast<std::size_t>(threads));
            for (int i = 0; i < threads; ++i) {
                pool.post([&] {
                    ++started;
                    if (eventually([&] { return started.load() == threads; }, 60s)) ++together;
                });
            }
            ASSERT_TRUE(eventually([&] { return together.load() == threads; }, 60s)) << threads << " threads";
        }
    }
}

// A pool whose threads wait for work ends when it goes, rather than leaving them waiting.
TEST(WorkerPool, AnIdlePoolEnds) {
    std::atomic<bool> ran{false};
    {
        WorkerPool pool(2);
        pool.post([&] { ran = true; });
        ASSERT_TRUE(eventually([&] { return ran.load(); }, 60s));
    }
    EXPECT_TRUE(ran.load());
}

TEST(BlockingPool, GrowsWhileJobsBlockAndShrinksWhenIdle) {
    BlockingPool pool(16, 50ms);
    constexpr int job_count = 6;
    // Every job waits for all the others: this only finishes if the pool runs them at once.
    std::latch all_running(job_count);
    std::atomic<int> finished{0};
    for (int i = 0; i < job_count; ++i) {
        pool.post([&] {
            all_running.arrive_and_wait();
            ++finished;
        });
    }
    ASSERT_TRUE(eventually([&] { return finished.load() == job_count; }));
    EXPECT_TRUE(eventually([&] { return pool.live_threads() == 0; }));
    // And it starts again after shrinking to nothing.
    std::atomic<bool> again{false};
    pool.post([&] { again = true; });
    EXPECT_TRUE(eventually([&] { return again.load(); }));
}

// A pool asked for no threads still has one: its jobs run, one at a time. The jobs wait until
// all three are posted, so none ends before the pool has decided on every one.
TEST(BlockingPool, AskedForNoThreadsStillHasOne) {
    BlockingPool pool(0, 1s);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> finished{0};
    std::atomic<std::size_t> most_threads{0};
    for (int i = 0; i < 3; ++i) {
        pool.post([&] {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
            most_threads = std::max(most_threads.load(), pool.live_threads());
            ++finished;
        });
    }
    EXPECT_EQ(pool.live_threads(), 1u);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_TRUE(eventually([&] { return finished.load() == 3; }, 60s));
    EXPECT_EQ(most_threads.load(), 1u);
}

TEST(BlockingPool, QueuesBeyondItsLimit) {
    BlockingPool pool(2, 1s);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> started{0}, finished{0};
    for (int i = 0; i < 5; ++i) {
        pool.post([&] {
            ++started;
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
            ++finished;
        });
    }
    ASSERT_TRUE(eventually([&] { return started.load() == 2; }));
    EXPECT_EQ(pool.live_threads(), 2u);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_TRUE(eventually([&] { return finished.load() == 5; }));
}

// Going, a pool wakes its idle threads: it does not wait out their time to live.
TEST(BlockingPool, AnIdlePoolEndsWithoutWaitingOutItsThreadsIdleTime) {
    auto* pool = new BlockingPool(2, std::chrono::hours(1));
    std::atomic<bool> ran{false};
    pool->post([&] { ran = true; });
    ASSERT_TRUE(eventually([&] { return ran.load(); }, 60s));
    // Ended on a thread of its own: a pool that waits an hour fails the test rather than holding it.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread([pool, ended] {
        delete pool;
        *ended = true;
    }).detach();
    EXPECT_TRUE(eventually([&] { return ended->load(); }, 60s)) << "the pool waited for its idle thread";
}

TEST(Runtime, SpawnAndSpawnBlockingRunOffTheCallingThread) {
    std::atomic<int> done{0};
    auto caller = std::this_thread::get_id();
    std::atomic<bool> other_thread{true};
    spawn([&] {
        if (std::this_thread::get_id() == caller) other_thread = false;
        spawn_blocking([&] {
            if (std::this_thread::get_id() == caller) other_thread = false;
            ++done;
        });
        ++done;
    });
    ASSERT_TRUE(eventually([&] { return done.load() == 2; }));
    EXPECT_TRUE(other_thread.load());
}

}  // namespace
}  // namespace vistrel::fw
