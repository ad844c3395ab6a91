/*
 * Reports the available cores and the team size for a requested thread count, as a named list.
 */
#include "fits/threads.h"

#include "parallel/thread_team.h"

#include <limits>

result_list thread_limits(int threads)
{
    return {{"cores", static_cast<double>(available_cores())},
            {"threads", static_cast<double>(
                            team_threads(threads, std::numeric_limits<std::size_t>::max()))}};
}
