#include "kernels/thread_team.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace {

// The blocks of one pass, shared by the threads that take part in it.
struct pass_job {
    const std::function<void(std::size_t, std::size_t)>* work;
    std::size_t blocks;
    std::size_t helpers;                   // team threads that may join
    std::atomic<std::size_t> next_block{0};
    std::size_t inside = 0;                // helpers that joined and have not left
};

// Runs the blocks of a job until none is left.
void take_blocks(pass_job& job, std::size_t slot)
{
    for (std::size_t block = job.next_block++; block < job.blocks; block = job.next_block++)
        (*job.work)(block, slot);
}

class thread_team {
public:
    const pid_t owner = getpid();

    // Runs the job on the caller and on up to job.helpers team threads
    // (started here when there are fewer).
    void run(pass_job& job)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        grow(job.helpers);
        job.helpers = std::min(job.helpers, helpers_.size());
        current_ = &job;
        ++generation_;
        lock.unlock();
        job_posted_.notify_all();

        take_blocks(job, 0);

        // Every block has been taken; those that helpers took are done when
        // the helpers have left. A helper that wakes after this finds no job.
        lock.lock();
        job_left_.wait(lock, [&job] { return job.inside == 0; });
        current_ = nullptr;
    }

private:
    std::mutex mutex_;
    std::condition_variable job_posted_, job_left_;
    std::vector<std::thread> helpers_;
    pass_job* current_ = nullptr;
    std::uint64_t generation_ = 0;

    // Starts helpers up to `count`; with fewer threads than asked (the system
    // refused one) the passes run on those there are.
    void grow(std::size_t count)
    {
        while (helpers_.size() < count) {
            try {
                helpers_.emplace_back(&thread_team::serve, this, helpers_.size());
            } catch (const std::system_error&) {
                return;
            }
        }
    }

    void serve(std::size_t index)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        std::uint64_t served = generation_;
        for (;;) {
            job_posted_.wait(lock, [&] {
                return current_ != nullptr && generation_ != served && index < current_->helpers;
            });
            served = generation_;
            pass_job& job = *current_;
            ++job.inside;
            lock.unlock();
            take_blocks(job, index + 1);
            lock.lock();
            if (--job.inside == 0) job_left_.notify_one();
        }
    }
};

// The team of this process. A forked child replaces the team that it
// inherited: those threads do not exist in the child, and their memory (with
// mutexes perhaps held at the fork) is left alone, kept where it can be
// reached. A team's helpers wait for work until the process ends, so teams
// are never destroyed.
thread_team* process_team()
{
    static thread_team* team = nullptr;
    static std::vector<thread_team*> inherited;
    if (team != nullptr && team->owner != getpid()) {
        inherited.push_back(team);
        team = nullptr;
    }
    if (team == nullptr) team = new thread_team;
    return team;
}

// OMP_THREAD_LIMIT if it is set to a positive whole number, else no limit.
int thread_limit()
{
    const char* text = std::getenv("OMP_THREAD_LIMIT");
    if (text == nullptr) return 0;
    char* end = nullptr;
    const long limit = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || limit < 1) return 0;
    return static_cast<int>(std::min<long>(limit, 1L << 20));
}

}  // namespace

int available_cores()
{
    cpu_set_t mask;
    if (sched_getaffinity(0, sizeof(mask), &mask) == 0) return std::max(1, CPU_COUNT(&mask));
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int team_threads(int threads, std::size_t blocks)
{
    int allowed = std::min(threads, available_cores());
    if (const int limit = thread_limit()) allowed = std::min(allowed, limit);
    allowed = std::max(1, allowed);
    return static_cast<int>(std::min<std::size_t>(allowed, std::max<std::size_t>(blocks, 1)));
}

void run_blocks(std::size_t blocks, int threads,
                const std::function<void(std::size_t, std::size_t)>& work)
{
    const std::size_t team = team_threads(threads, blocks);
    pass_job job{&work, blocks, team - 1};
    if (team == 1) {
        take_blocks(job, 0);
        return;
    }
    process_team()->run(job);
}
