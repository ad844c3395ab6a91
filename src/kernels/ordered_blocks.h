// Work over fixed blocks of persons on a team of threads, each block's
// partial result joined in block order, so that a sum comes out the same
// for any number of threads.
#ifndef POKAV_KERNELS_ORDERED_BLOCKS_H
#define POKAV_KERNELS_ORDERED_BLOCKS_H

#include "arma_config.h"

#include <algorithm>

#ifdef _OPENMP
#include <omp.h>
#endif

// No more threads than asked, than OMP_THREAD_LIMIT allows or than there
// are blocks; 1 without OpenMP.
inline int ordered_team_size(int threads, arma::uword blocks)
{
#ifdef _OPENMP
    const int limit = std::max(1, omp_get_thread_limit());
#else
    const int limit = 1;
#endif
    const int allowed = std::max(1, std::min(threads, limit));
    return static_cast<int>(
        std::min<arma::uword>(static_cast<arma::uword>(allowed), std::max<arma::uword>(blocks, 1)));
}

// work(block, thread) runs on any thread; join(block, thread) runs for the
// blocks in order, one at a time, on the thread that did the block's work.
template <typename Work, typename Join>
void for_blocks_in_order(arma::uword blocks, int team, Work work, Join join)
{
    if (team <= 1) {
        for (arma::uword block = 0; block < blocks; ++block) {
            work(block, 0);
            join(block, 0);
        }
        return;
    }
#ifdef _OPENMP
#pragma omp parallel num_threads(team)
    {
        const int thread = omp_get_thread_num();
#pragma omp for ordered schedule(static, 1)
        for (arma::uword block = 0; block < blocks; ++block) {
            work(block, thread);
#pragma omp ordered
            join(block, thread);
        }
    }
#endif
}

#endif
