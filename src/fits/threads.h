// The thread counts of the package's fits, as R asks for them, so that R
// counts the cores by the rule of the thread team (parallel/thread_team.h)
// rather than a rule of its own.
#ifndef POKAV_FITS_THREADS_H
#define POKAV_FITS_THREADS_H

#include "result_list.h"

// "cores": the processors this process may run on (its affinity mask);
// "threads": the threads a pass runs on when `threads` are asked for (at
// least 1, at most the cores and OMP_THREAD_LIMIT where it is set).
result_list thread_limits(int threads);

#endif
