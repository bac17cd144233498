// Independent jobs run on the calling thread and on workers of a pool, their results taken up by
// the calling thread one by one in the order of the jobs, so that whatever the jobs report
// comes out as if they had run one after another.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/platform/thread_pool.h"

namespace ostrevo {

// Runs `work(i, lane)` for every i below `count` and hands each result to `commit(i, result)` on
// the calling thread, in the order of i. The caller is lane 0 and runs every job no worker has
// begun when its turn comes; up to `threads` - 1 workers of `pool` (lanes 1, 2, …) take jobs
// ahead of it, each lane used by one thread at a time, so that a job may keep what it opens per
// lane. A worker's job that returns nullopt is run again by the caller in its turn (on lane 0
// a job must return a result). At most `threads` jobs are begun and not yet committed, so that
// no more results than that are held at once. A job's exception is thrown from this call in its
// turn, as is one of `commit`; the jobs after it are not committed, and the call returns only
// once no worker runs a job of it any more. A worker that starts after the call has returned
// does nothing, so a pool whose workers are all busy holds the caller up for no job.
template <typename Result>
void run_in_order(ThreadPool& pool, unsigned threads, size_t count,
                  const std::function<std::optional<Result>(size_t job, unsigned lane)>& work,
                  const std::function<void(size_t job, Result result)>& commit)
{
    enum class State { waiting, running, done };
    struct Slot
    {
        State state = State::waiting;
        std::optional<Result> result;
        std::exception_ptr error;
    };
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Slot> slots;
        size_t next = 0;       // the first job not yet committed
        size_t claimed = 0;    // the jobs before it were begun by someone
        unsigned active = 0;   // workers inside a job loop
        bool stop = false;
        size_t window = 1;
    };
    auto shared = std::make_shared<Shared>();
    shared->slots.resize(count);
    shared->window = std::max<size_t>(threads, 1);

    // Each worker runs jobs ahead of the caller while they lie within the window.
    const auto worker = [shared, &work](unsigned lane) {
        std::unique_lock<std::mutex> lock(shared->mutex);
        if (shared->stop) return;
        ++shared->active;
        for (;;) {
            shared->changed.wait(lock, [&] {
                return shared->stop || shared->claimed >= shared->slots.size() ||
                       shared->claimed < shared->next + shared->window;
            });
            if (shared->stop || shared->claimed >= shared->slots.size()) break;
            const size_t i = shared->claimed++;
            shared->slots[i].state = State::running;
            lock.unlock();
            std::optional<Result> result;
            std::exception_ptr error;
            try {
                result = work(i, lane);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            shared->slots[i].result = std::move(result);
            shared->slots[i].error = error;
            shared->slots[i].state = State::done;
            shared->changed.notify_all();
        }
        --shared->active;
        shared->changed.notify_all();
    };

    // However the call ends, no worker may go on with a job once it has returned: the jobs
    // refer to the caller's data.
    struct Finish
    {
        std::shared_ptr<Shared> shared;
        ~Finish()
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->stop = true;
            shared->changed.notify_all();
            shared->changed.wait(lock, [&] { return shared->active == 0; });
        }
    } finish{shared};

    const unsigned workers =
        static_cast<unsigned>(std::min<size_t>(threads > 1 ? threads - 1 : 0, count > 1 ? count - 1 : 0));
    // A worker runs `worker` through a copy of the shared state's pointer only: the jobs and the
    // commit stay the caller's, which the stop flag keeps a late worker from touching.
    for (unsigned w = 0; w < workers; ++w)
        pool.submit([shared, run = std::function<void(unsigned)>(worker), lane = w + 1] {
            std::unique_lock<std::mutex> lock(shared->mutex);
            if (shared->stop) return;
            lock.unlock();
            run(lane);
        });

    for (size_t i = 0; i < count; ++i) {
        std::optional<Result> result;
        std::exception_ptr error;
        bool mine = false;
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            Slot& slot = shared->slots[i];
            if (slot.state == State::waiting && shared->claimed == i) {
                shared->claimed = i + 1;
                slot.state = State::running;
                mine = true;
            } else {
                shared->changed.wait(lock, [&] { return slot.state == State::done; });
                result = std::move(slot.result);
                error = slot.error;
            }
        }
        if (mine || (!error && !result)) result = work(i, 0);
        if (error) std::rethrow_exception(error);
        commit(i, std::move(*result));
        {
            const std::lock_guard<std::mutex> lock(shared->mutex);
            shared->next = i + 1;
        }
        shared->changed.notify_all();
    }
}

}  // namespace ostrevo
