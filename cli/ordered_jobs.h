// Runs the documents of one command-line run on a few threads and hands their results back
// in list order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace ostrevo {

struct JobProgress
{
    size_t started = 0;       // jobs begun so far
    size_t last_started = 0;  // the index of the job begun last (valid once started > 0)
    size_t finished = 0;
};

// Runs work(i) for every i below `count` on up to `threads` threads. `keys[i]` names what job i
// may touch that another job may touch too: a job starts only after every earlier job that
// shares a key with it has finished, so such jobs run one after another in list order, as they
// would on one thread. Among the jobs free to start, the one earliest in the list goes first.
//
// On the calling thread, deliver(i) is called for i = 0, 1, 2 ... in that order, each as soon
// as job i and every job before it have finished, and tick() after every change and about
// once a second while nothing changes. Returns when every job has been delivered.
void run_ordered_jobs(size_t count, unsigned threads, const std::vector<std::vector<std::string>>& keys,
                      const std::function<void(size_t)>& work, const std::function<void(size_t)>& deliver,
                      const std::function<void(const JobProgress&)>& tick);

}  // namespace ostrevo
