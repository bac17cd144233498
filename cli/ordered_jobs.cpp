#include "cli/ordered_jobs.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace ostrevo {
namespace {

enum class JobState : unsigned char { waiting, running, done };

class Scheduler
{
  public:
    Scheduler(size_t count, const std::vector<std::vector<std::string>>& keys,
              const std::function<void(size_t)>& work)
        : count_(count), work_(work), state_(count, JobState::waiting), after_(count)
    {
        // Each job waits for the latest earlier job of each of its keys; those wait for theirs.
        std::map<std::string, size_t> last;
        for (size_t i = 0; i < count && i < keys.size(); ++i)
            for (const std::string& key : keys[i]) {
                const auto [it, fresh] = last.try_emplace(key, i);
                if (!fresh) {
                    after_[i].push_back(it->second);
                    it->second = i;
                }
            }
    }

    // Takes free jobs until none is left. Every job a job waits for comes earlier in the list,
    // and every job before the first waiting one has begun, so some job can always go on.
    void work_loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            size_t pick = count_;
            bool waiting = false;
            for (size_t i = first_waiting_; i < count_; ++i) {
                if (state_[i] != JobState::waiting) continue;
                waiting = true;
                if (ready(i)) {
                    pick = i;
                    break;
                }
            }
            if (pick == count_) {
                if (!waiting) return;
                workers_.wait(lock);
                continue;
            }
            state_[pick] = JobState::running;
            while (first_waiting_ < count_ && state_[first_waiting_] != JobState::waiting) ++first_waiting_;
            ++progress_.started;
            progress_.last_started = pick;
            changed_ = true;
            caller_.notify_one();

            lock.unlock();
            try {
                work_(pick);
            } catch (...) {
                // The job records its own failures; whatever is left must not stop the others.
            }
            lock.lock();

            state_[pick] = JobState::done;
            ++progress_.finished;
            changed_ = true;
            caller_.notify_one();
            workers_.notify_all();
        }
    }

    // Delivers finished jobs in list order and ticks, until all are delivered.
    void deliver_loop(const std::function<void(size_t)>& deliver,
                      const std::function<void(const JobProgress&)>& tick)
    {
        size_t next = 0;
        std::unique_lock lock(mutex_);
        while (next < count_) {
            caller_.wait_for(lock, std::chrono::seconds(1), [this] { return changed_; });
            changed_ = false;
            const JobProgress progress = progress_;
            size_t end = next;
            while (end < count_ && state_[end] == JobState::done) ++end;
            lock.unlock();
            for (; next < end; ++next) deliver(next);
            tick(progress);
            lock.lock();
        }
    }

  private:
    bool ready(size_t i) const
    {
        for (size_t before : after_[i])
            if (state_[before] != JobState::done) return false;
        return true;
    }

    const size_t count_;
    const std::function<void(size_t)>& work_;
    std::mutex mutex_;
    std::condition_variable workers_;
    std::condition_variable caller_;
    std::vector<JobState> state_;
    std::vector<std::vector<size_t>> after_;
    size_t first_waiting_ = 0;
    JobProgress progress_;
    bool changed_ = false;
};

}  // namespace

void run_ordered_jobs(size_t count, unsigned threads, const std::vector<std::vector<std::string>>& keys,
                      const std::function<void(size_t)>& work, const std::function<void(size_t)>& deliver,
                      const std::function<void(const JobProgress&)>& tick)
{
    if (count == 0) return;
    Scheduler scheduler(count, keys, work);
    const size_t wanted = std::max<size_t>(1, std::min<size_t>(threads, count));
    std::vector<std::thread> pool;
    for (size_t t = 0; t < wanted; ++t) {
        try {
            pool.emplace_back([&scheduler] { scheduler.work_loop(); });
        } catch (const std::system_error&) {
            break;  // run with the threads there are
        }
    }
    if (pool.empty()) scheduler.work_loop();  // no thread to be had: all on this one

    std::exception_ptr failure;
    try {
        scheduler.deliver_loop(deliver, tick);
    } catch (...) {
        failure = std::current_exception();
    }
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace ostrevo
