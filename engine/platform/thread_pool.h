// A small pool of worker threads that run tasks in the order they were handed in, and the one
// pool of the process that every document's analysis shares.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrevo {

class ThreadPool
{
  public:
    // Starts `threads` workers (at least one).
    explicit ThreadPool(unsigned threads);
    // Runs the tasks still queued, then joins the workers.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues `task` for the first free worker. A task must not throw; one that does ends the
    // program (std::terminate), as an exception leaving a thread would.
    void submit(std::function<void()> task);

    unsigned width() const { return static_cast<unsigned>(workers_.size()); }

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// The most threads a document's parts get by default.
inline constexpr unsigned DEFAULT_PART_THREADS_CAP = 8;

// The cores this process may run on, at least 1.
unsigned cores_available();

// The process's pool, started on first use with one worker per core available, at most
// DEFAULT_PART_THREADS_CAP, and joined when the program ends.
ThreadPool& shared_pool();

}  // namespace ostrevo
