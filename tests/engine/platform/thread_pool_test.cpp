// The pool of worker threads: every task runs, on as many threads at once as the pool has, and
// the tasks still queued when the pool goes run before it is gone.
#include "engine/platform/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

using namespace ostrevo;

TEST(ThreadPoolTest, RunsEveryTaskOfMoreThanItHasThreadsOnAllOfThem)
{
    constexpr unsigned width = 3;
    std::mutex m;
    std::condition_variable cv;
    unsigned waiting = 0;
    bool all_met = false;
    std::set<std::thread::id> threads;
    std::atomic<int> done{0};
    {
        ThreadPool pool(width);
        EXPECT_EQ(pool.width(), width);
        // The first `width` tasks wait for each other: they can only all finish when they run at
        // the same time, each on a worker of its own.
        for (unsigned i = 0; i < width; ++i)
            pool.submit([&] {
                std::unique_lock<std::mutex> lock(m);
                threads.insert(std::this_thread::get_id());
                if (++waiting == width) all_met = true;
                cv.notify_all();
                cv.wait_for(lock, std::chrono::seconds(20), [&] { return all_met; });
                ++done;
            });
        for (int i = 0; i < 100; ++i) pool.submit([&] { ++done; });
    }  // the pool runs what is queued, then joins
    EXPECT_TRUE(all_met);
    EXPECT_EQ(threads.size(), width);
    EXPECT_EQ(done.load(), 103);
}

TEST(ThreadPoolTest, SharedPoolIsSizedByTheCoresWithinTheCap)
{
    const unsigned width = shared_pool().width();
    EXPECT_GE(width, 1u);
    EXPECT_LE(width, DEFAULT_PART_THREADS_CAP);
    EXPECT_EQ(width, std::min(cores_available(), DEFAULT_PART_THREADS_CAP));
    EXPECT_EQ(&shared_pool(), &shared_pool());
}
