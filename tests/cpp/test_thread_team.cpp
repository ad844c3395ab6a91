// The thread team: every block of a pass runs exactly once, on a slot below
// the pass's team size, whatever the thread count, over many passes in a
// row (helpers watching) and after pauses (helpers asleep).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "parallel/thread_team.h"

namespace {

// Runs `passes` passes of `blocks` blocks on `threads` threads; expects each
// block once per pass and every slot below the team size.
void expect_each_block_once(std::size_t blocks, int threads, int passes,
                            std::chrono::microseconds pause = std::chrono::microseconds(0))
{
    const std::size_t team = static_cast<std::size_t>(team_threads(threads, blocks));
    for (int pass = 0; pass < passes; ++pass) {
        std::vector<std::atomic<int>> runs(blocks);
        std::atomic<std::size_t> highest_slot{0};
        run_blocks(blocks, threads, [&](std::size_t block, std::size_t slot) {
            runs[block].fetch_add(1);
            std::size_t seen = highest_slot.load();
            while (slot > seen && !highest_slot.compare_exchange_weak(seen, slot)) {}
        });
        for (std::size_t block = 0; block < blocks; ++block)
            ASSERT_EQ(runs[block].load(), 1) << "block " << block << " of pass " << pass;
        ASSERT_LT(highest_slot.load(), std::max<std::size_t>(team, 1));
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
}

}  // namespace

TEST(ThreadTeam, EveryBlockRunsOnceAtAnyThreadCount)
{
    for (int threads : {1, 2, 3, 4, 8})
        for (std::size_t blocks : {0, 1, 2, 7, 64}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << blocks << " blocks");
            expect_each_block_once(blocks, threads, 200);
        }
}

TEST(ThreadTeam, PassesAfterTheHelpersSleptAndWithFewerThreads)
{
    // Helpers past their watch sleep; a pass on fewer threads than the team
    // has leaves the others out (their slots would overrun its scratch).
    expect_each_block_once(16, 4, 5, std::chrono::milliseconds(2));
    expect_each_block_once(16, 2, 50);
    expect_each_block_once(16, 4, 50);
}

TEST(ThreadTeam, PassesOfChangingSizes)
{
    // A pass with more blocks than the one before: a helper still reading
    // the earlier pass's claims must not take a block past its end (that
    // block would run twice, and the count of blocks done would overshoot,
    // returning early or never). Rare by nature, so many short passes.
    std::mt19937 sizes(17);
    std::vector<std::atomic<int>> runs(64);
    for (int pass = 0; pass < 20000; ++pass) {
        const std::size_t blocks = 1 + sizes() % 64;
        for (std::size_t block = 0; block < blocks; ++block) runs[block].store(0);
        run_blocks(blocks, 4, [&](std::size_t block, std::size_t) { runs[block].fetch_add(1); });
        for (std::size_t block = 0; block < blocks; ++block)
            ASSERT_EQ(runs[block].load(), 1) << "block " << block << " of pass " << pass;
    }
}

TEST(ThreadTeam, UnevenBlocksAllDone)
{
    // Blocks of very different lengths: the caller returns only once the
    // longest, on whichever thread, is done.
    std::atomic<int> finished{0};
    run_blocks(6, 4, [&](std::size_t block, std::size_t) {
        if (block == 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        finished.fetch_add(1);
    });
    EXPECT_EQ(finished.load(), 6);
}

TEST(ThreadTeam, PassWithinABlockRunsOnItsThread)
{
    // A block that starts a pass of its own (on the team's threads or the
    // caller's) gets every inner block once, on slot 0, and the outer pass
    // goes on.
    std::vector<std::atomic<int>> inner(8 * 10);
    std::atomic<int> wrong_slot{0};
    run_blocks(8, 4, [&](std::size_t outer, std::size_t) {
        run_blocks(10, 4, [&](std::size_t block, std::size_t slot) {
            inner[outer * 10 + block].fetch_add(1);
            if (slot != 0) wrong_slot.fetch_add(1);
        });
    });
    for (const auto& runs : inner) EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(wrong_slot.load(), 0);
    expect_each_block_once(16, 4, 20);
}

TEST(ThreadTeam, AFailingBlockEndsThePassOnTheCaller)
{
    // Blocks failing on the helpers' threads and the caller's: the caller
    // gets the exception once the blocks begun are done, and the team goes
    // on with the next passes.
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> running{0};
        EXPECT_THROW(run_blocks(64, 4,
                                [&](std::size_t block, std::size_t) {
                                    running.fetch_add(1);
                                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                                    running.fetch_sub(1);
                                    if (block % 4 == 3) throw std::runtime_error("block failed");
                                }),
                     std::runtime_error);
        // No block of the failed pass runs past its return.
        EXPECT_EQ(running.load(), 0);
        expect_each_block_once(16, 4, 5);
    }
}

TEST(ThreadTeam, ThreadsAreBoundedByLimits)
{
    EXPECT_EQ(team_threads(4, 1), 1);
    EXPECT_EQ(team_threads(0, 10), 1);
    EXPECT_LE(team_threads(64, 1000), available_cores());
}
