// Jobs run ahead on a pool and taken up in their order: every result comes to the caller in the
// order of the jobs whatever thread made it, no more jobs are under way than the threads allow,
// a job that fails is met in its turn, a caller that stops taking results up leaves no job
// running, and a busy pool only leaves the work to the caller.
#include "engine/platform/ordered_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ostrevo;

namespace {

struct Lanes
{
    std::mutex mutex;
    std::set<unsigned> in_use;
    bool shared = false;  // a lane ran two jobs at once
    std::atomic<int> running{0};
    int most_running = 0;
};

// A job that takes a little while, notes its lane and how many jobs run at once.
std::optional<std::string> timed_job(Lanes& lanes, size_t i, unsigned lane)
{
    {
        const std::lock_guard<std::mutex> lock(lanes.mutex);
        if (!lanes.in_use.insert(lane).second) lanes.shared = true;
        lanes.most_running = std::max(lanes.most_running, ++lanes.running);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200 + (i * 37) % 500));
    {
        const std::lock_guard<std::mutex> lock(lanes.mutex);
        lanes.in_use.erase(lane);
        --lanes.running;
    }
    return "job " + std::to_string(i);
}

}  // namespace

TEST(OrderedJobsTest, ResultsComeInTheJobsOrderWithinTheThreadsAllowed)
{
    ThreadPool pool(4);
    for (const unsigned threads : {1u, 2u, 5u}) {
        SCOPED_TRACE(threads);
        Lanes lanes;
        std::vector<std::string> taken;
        std::atomic<bool> worker_ran{false};
        const std::thread::id caller = std::this_thread::get_id();
        size_t pending_most = 0;
        std::atomic<size_t> begun{0};
        run_in_order<std::string>(
            pool, threads, 40,
            [&](size_t i, unsigned lane) {
                ++begun;
                if (std::this_thread::get_id() != caller) worker_ran = true;
                EXPECT_EQ(lane == 0, std::this_thread::get_id() == caller);
                EXPECT_LT(lane, threads);
                // The caller's first job waits until a worker has begun one, however the
                // system schedules the threads.
                for (int waited = 0; i == 0 && threads > 1 && !worker_ran && waited < 10000; ++waited)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return timed_job(lanes, i, lane);
            },
            [&](size_t i, std::string result) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                pending_most = std::max(pending_most, begun.load() - i);
                taken.push_back(std::move(result));
            });
        ASSERT_EQ(taken.size(), 40u);
        for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], "job " + std::to_string(i));
        EXPECT_FALSE(lanes.shared);
        EXPECT_LE(lanes.most_running, static_cast<int>(threads));
        EXPECT_LE(pending_most, threads);  // jobs begun and not yet taken up
        EXPECT_EQ(worker_ran.load(), threads > 1);
    }
}

TEST(OrderedJobsTest, AFailingJobIsMetInItsTurnAndAStoppedCallerLeavesNoJobRunning)
{
    ThreadPool pool(3);
    for (const bool fail_in_job : {true, false}) {
        SCOPED_TRACE(fail_in_job);
        std::vector<size_t> taken;
        std::atomic<int> running{0};
        std::atomic<bool> ran_after_return{false};
        std::atomic<bool> returned{false};
        try {
            run_in_order<size_t>(
                pool, 4, 30,
                [&](size_t i, unsigned) -> std::optional<size_t> {
                    if (returned) ran_after_return = true;
                    ++running;
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                    --running;
                    if (fail_in_job && i == 7) throw std::runtime_error("job 7 failed");
                    return i;
                },
                [&](size_t i, size_t result) {
                    // The caller stops here, as a document given up part-way through.
                    if (!fail_in_job && i == 11) throw std::runtime_error("stopped at 11");
                    taken.push_back(result);
                });
            FAIL() << "no failure came through";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), fail_in_job ? "job 7 failed" : "stopped at 11");
        }
        returned = true;
        EXPECT_EQ(running.load(), 0);  // no job of the call runs once it has returned
        const size_t expected = fail_in_job ? 7 : 11;
        ASSERT_EQ(taken.size(), expected);
        for (size_t i = 0; i < expected; ++i) EXPECT_EQ(taken[i], i);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(ran_after_return.load());
    }
}

TEST(OrderedJobsTest, AWorkersRefusalAndABusyPoolLeaveTheJobsToTheCaller)
{
    const std::thread::id caller = std::this_thread::get_id();
    // Workers refuse every job (as one that cannot open the file again): the caller runs each.
    {
        ThreadPool pool(3);
        std::vector<size_t> taken;
        std::atomic<int> by_caller{0};
        run_in_order<size_t>(
            pool, 4, 12,
            [&](size_t i, unsigned lane) -> std::optional<size_t> {
                if (lane != 0) return std::nullopt;
                EXPECT_EQ(std::this_thread::get_id(), caller);
                ++by_caller;
                return i * 2;
            },
            [&](size_t, size_t result) { taken.push_back(result); });
        EXPECT_EQ(by_caller.load(), 12);
        ASSERT_EQ(taken.size(), 12u);
        for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], i * 2);
    }
    // A pool whose one worker is held by another task never runs a job: the caller runs them all
    // and returns without waiting for it; the worker, started later, does nothing.
    std::promise<void> release;
    {
        ThreadPool busy(1);
        busy.submit([gate = release.get_future().share()] { gate.wait(); });
        std::vector<size_t> taken;
        run_in_order<size_t>(
            busy, 4, 5,
            [&](size_t i, unsigned lane) -> std::optional<size_t> {
                EXPECT_EQ(lane, 0u);
                return i;
            },
            [&](size_t, size_t result) { taken.push_back(result); });
        EXPECT_EQ(taken, (std::vector<size_t>{0, 1, 2, 3, 4}));
        release.set_value();
    }
}
