// A team of threads for the blocks of one parallel pass, kept between the
// passes of a fit. Its threads take the blocks of a pass one at a time as
// they come free, so that a thread that the system deschedules delays only
// the block it holds. Between passes they watch for the next for at most
// 200 microseconds (none with OMP_WAIT_POLICY=passive), then sleep on a
// condition variable, so that an idle team costs no processor time.
//
// The team belongs to the process that started it: a forked child (as in
// parallel::mclapply) has none of its parent's threads, so its first pass
// starts a team of its own and leaves the parent's, inherited as plain
// memory, untouched.
#ifndef POKAV_PARALLEL_THREAD_TEAM_H
#define POKAV_PARALLEL_THREAD_TEAM_H

#include <cstddef>
#include <functional>

// The processors this process may run on (its affinity mask), at least 1.
int available_cores();

// The number of threads a pass runs on: `threads`, but at least 1 and at
// most the available cores, the OpenMP thread limit OMP_THREAD_LIMIT (read
// as other parallel code reads it) and the number of blocks.
int team_threads(int threads, std::size_t blocks);

// Calls work(block, slot) once for every block in 0 ... blocks - 1, on
// team_threads(threads, blocks) threads, the caller's among them; slot
// (0 ... that number - 1) names the calling thread, for its scratch. Returns
// when every block is done. An exception of `work` ends the pass: the blocks
// not yet begun are left out, and the first exception is thrown on to the
// caller once those begun are done.
void run_blocks(std::size_t blocks, int threads,
                const std::function<void(std::size_t block, std::size_t slot)>& work);

#endif
