/*
 * Runs tasks on a fixed set of threads that share one queue and one stop flag under a single
 * mutex. Submitters append a task and wake one worker, which takes the front task under the lock
 * and runs it unlocked. The destructor raises the flag and wakes all workers, and each leaves only
 * once the queue is empty.
 */
#include "engine/platform/thread_pool.h"

#include <algorithm>

#include "engine/platform/platform.h"

namespace ostrevo {

ThreadPool::ThreadPool(unsigned threads)
{
    const unsigned n = std::max(threads, 1u);
    workers_.reserve(n);
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void ThreadPool::submit(std::function<void()> task)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void ThreadPool::work()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, with nothing left to run
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

unsigned cores_available()
{
    unsigned cores = usable_cores();
    if (cores == 0) cores = std::thread::hardware_concurrency();
    return std::max(cores, 1u);
}

ThreadPool& shared_pool()
{
    // A local static is built once, even when several threads make the first call together.
    static ThreadPool pool(std::min(cores_available(), DEFAULT_PART_THREADS_CAP));
    return pool;
}

}  // namespace ostrevo
