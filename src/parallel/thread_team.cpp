#include "parallel/thread_team.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace {

using work_function = std::function<void(std::size_t, std::size_t)>;

// A pass's claims, in one word: the pass's number (the high bits) and the
// next block to take. A thread takes a block by raising the word from the
// value it read, so that a thread that comes late to a pass, when another
// has begun, takes nothing of either.
constexpr unsigned block_bits = 40;
constexpr std::uint64_t block_mask = (std::uint64_t{1} << block_bits) - 1;

std::uint64_t pass_of(std::uint64_t claims) { return claims >> block_bits; }

// How long a helper that has done its part of a pass watches for the next
// before it sleeps, and the caller for the helpers to finish theirs. The
// passes of a fit follow each other within a fraction of a millisecond, and
// a sleeping thread takes tens of microseconds to wake on a shared machine:
// longer than many passes take. OMP_WAIT_POLICY=passive (read as other
// parallel code reads it) turns the watching off.
constexpr std::chrono::microseconds watch_limit(200);

std::chrono::microseconds watch_time()
{
    static const std::chrono::microseconds time = [] {
        const char* policy = std::getenv("OMP_WAIT_POLICY");
        std::string text = policy ? policy : "";
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text == "passive" ? std::chrono::microseconds(0) : watch_limit;
    }();
    return time;
}

void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Watches, without sleeping, until done() or the watch time has passed;
// returns done().
template <typename Done>
bool watch(Done done)
{
    const auto limit = std::chrono::steady_clock::now() + watch_time();
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= limit) return done();
        for (int i = 0; i < 16; ++i) relax();
    }
}

class thread_team {
public:
    const pid_t owner = getpid();

    // Runs blocks 0 ... blocks - 1 on the caller and on up to `helpers`
    // team threads (started here when there are fewer).
    void run(std::size_t blocks, std::size_t helpers, const work_function& work)
    {
        grow(helpers);
        // The number wraps around within its bits, as pass_of() reads it.
        pass_ = pass_of((pass_ + 1) << block_bits);
        // This pass's record is the one of the pass before the last, done
        // long since. The last pass's stays as it was for a helper still
        // reading its claims: were its count replaced by a larger one, such
        // a helper could take a block past the last pass's end before the
        // claims' word, stored last, moves on.
        pass_record& record = records_[pass_ & 1];
        record.work.store(&work, std::memory_order_release);
        record.blocks.store(blocks, std::memory_order_release);
        helpers_wanted_.store(std::min(helpers, helpers_.size()), std::memory_order_relaxed);
        done_.store(0, std::memory_order_relaxed);
        claims_.store(pass_ << block_bits, std::memory_order_release);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (sleeping_ > 0) pass_posted_.notify_all();
        }

        take_blocks(pass_, 0);

        if (!watch([&] { return done_.load(std::memory_order_acquire) == blocks; })) {
            std::unique_lock<std::mutex> lock(mutex_);
            caller_waiting_ = true;
            pass_done_.wait(lock, [&] { return done_.load(std::memory_order_acquire) == blocks; });
            caller_waiting_ = false;
        }
    }

private:
    // What a pass runs, kept by the pass's number's parity.
    struct pass_record {
        std::atomic<const work_function*> work{nullptr};
        std::atomic<std::size_t> blocks{0};
    };

    std::atomic<std::uint64_t> claims_{0};
    pass_record records_[2];
    std::atomic<std::size_t> helpers_wanted_{0}, done_{0};
    std::uint64_t pass_ = 0;  // the number of the latest pass

    std::mutex mutex_;
    std::condition_variable pass_posted_, pass_done_;
    std::size_t sleeping_ = 0;     // helpers waiting for a pass (under mutex_)
    bool caller_waiting_ = false;  // under mutex_
    std::vector<std::thread> helpers_;

    // Takes blocks of pass `pass` until none is left, counting those done.
    void take_blocks(std::uint64_t pass, std::size_t slot)
    {
        const pass_record& record = records_[pass & 1];
        std::uint64_t claims = claims_.load(std::memory_order_acquire);
        for (;;) {
            if (pass_of(claims) != pass) return;
            // The count is the pass's own, or a later pass's once the claims
            // have moved on, when the exchange below fails.
            const std::size_t blocks = record.blocks.load(std::memory_order_acquire);
            if ((claims & block_mask) >= blocks) return;
            if (!claims_.compare_exchange_weak(claims, claims + 1, std::memory_order_acq_rel,
                                               std::memory_order_acquire))
                continue;
            // The block is this thread's, and the pass stays until it is done.
            (*record.work.load(std::memory_order_relaxed))(claims & block_mask, slot);
            if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == blocks) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (caller_waiting_) pass_done_.notify_one();
                return;
            }
            claims = claims_.load(std::memory_order_acquire);
        }
    }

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
        std::uint64_t served = pass_of(claims_.load(std::memory_order_acquire));
        const auto posted = [&] { return pass_of(claims_.load(std::memory_order_acquire)) != served; };
        for (;;) {
            if (!watch(posted)) {
                std::unique_lock<std::mutex> lock(mutex_);
                ++sleeping_;
                pass_posted_.wait(lock, posted);
                --sleeping_;
            }
            served = pass_of(claims_.load(std::memory_order_acquire));
            if (index < helpers_wanted_.load(std::memory_order_relaxed)) take_blocks(served, index + 1);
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

void run_blocks(std::size_t blocks, int threads, const work_function& work)
{
    // A pass started from within a block (on any thread of a pass) runs on
    // that thread alone: the team is busy with the pass around it.
    thread_local bool inside_pass = false;
    const std::size_t team = inside_pass ? 1 : team_threads(threads, blocks);
    if (team == 1) {
        for (std::size_t block = 0; block < blocks; ++block) work(block, 0);
        return;
    }
    // A block's exception must not leave a helper's thread (that would end
    // the process) nor the caller's while blocks still run: it ends the
    // pass, and the first one caught goes on once the blocks begun are done.
    std::mutex failure_mutex;
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    inside_pass = true;
    process_team()->run(blocks, team - 1, [&](std::size_t block, std::size_t slot) {
        inside_pass = true;
        if (failed.load(std::memory_order_relaxed)) return;
        try {
            work(block, slot);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failure_mutex);
            if (!failure) failure = std::current_exception();
            failed.store(true, std::memory_order_relaxed);
        }
    });
    inside_pass = false;
    if (failure) std::rethrow_exception(failure);
}
