/*
 * Runs run_ordered_jobs with real threads and checks its promises from inside the callbacks it is
 * given. A job callback does the work, a delivery callback receives the index of a finished job,
 * and a progress callback reports how many are finished. The first test covers delivery order, the
 * second covers jobs kept apart by shared keys. Both use short sleeps to make jobs overlap, and
 * both read the results after the call has returned.
 */
#include "cli/ordered_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace ostrevo {
namespace {

using namespace std::chrono_literals;

// Job 0 sleeps 16 ms and job 15 only 1 ms, so with many threads the finishing order is roughly the
// reverse of the list.
TEST(OrderedJobsTest, DeliversInListOrderWhateverOrderJobsFinishIn)
{
    // One thread, fewer threads than the 16 jobs, and more threads than jobs.
    for (unsigned threads : {1u, 4u, 64u}) {
        SCOPED_TRACE(threads);
        constexpr size_t count = 16;
        // Atomic because jobs set the flags on worker threads while delivery reads them.
        std::vector<std::atomic<bool>> done(count);
        std::vector<size_t> delivered;
        size_t last_finished = 0;
        run_ordered_jobs(
            count, threads, {},
            [&](size_t i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(count - i));  // early jobs finish last
                done[i] = true;
            },
            [&](size_t i) {
                EXPECT_TRUE(done[i]);
                delivered.push_back(i);
            },
            [&](const JobProgress& p) { last_finished = p.finished; });
        std::vector<size_t> expected(count);
        for (size_t i = 0; i < count; ++i) expected[i] = i;
        EXPECT_EQ(delivered, expected);
        EXPECT_EQ(last_finished, count);
    }
    // With zero jobs not even the progress callback may run.
    bool called = false;
    run_ordered_jobs(
        0, 4, {}, [&](size_t) { called = true; }, [&](size_t) { called = true; },
        [&](const JobProgress&) { called = true; });
    EXPECT_FALSE(called);
}

// Job 9 holds both keys, so it has to wait for job 6 on "a" and job 2 on "b".
TEST(OrderedJobsTest, JobsSharingAKeyRunOneAtATimeInListOrder)
{
    // Jobs 0, 3, 6 and 9 share "a"; 1, 2 and 9 share "b"; the rest are free.
    const std::vector<std::vector<std::string>> keys = {{"a"},      {"b"}, {"b"}, {"a"},      {}, {},
                                                        {"a", "x"}, {},    {},    {"a", "b"}, {}, {}};
    std::mutex m;
    std::map<std::string, int> active;
    std::map<std::string, std::vector<size_t>> started;
    int overlaps = 0;
    run_ordered_jobs(
        keys.size(), 6, keys,
        [&](size_t i) {
            {
                std::lock_guard lock(m);
                for (const auto& k : keys[i]) {
                    if (++active[k] > 1) ++overlaps;
                    started[k].push_back(i);
                }
            }
            // The sleep is outside the lock; holding it would keep the jobs apart by itself and
            // hide an overlap.
            std::this_thread::sleep_for(3ms);
            std::lock_guard lock(m);
            for (const auto& k : keys[i]) --active[k];
        },
        [](size_t) {}, [](const JobProgress&) {});
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(started["a"], (std::vector<size_t>{0, 3, 6, 9}));
    EXPECT_EQ(started["b"], (std::vector<size_t>{1, 2, 9}));
}

}  // namespace
}  // namespace ostrevo
