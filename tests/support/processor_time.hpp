#pragma once
// Processor time of the calling thread: what a piece of work costs, whatever else the machine
// runs beside it (wall time on a busy machine says more about the machine than the work).
#include <time.h>

#include <algorithm>
#include <limits>

namespace vistrel::testing {

inline double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The least processor time of a few runs of `work`: the runs a cache miss or a page fault did not
// slow down.
template <typename F>
double least_cpu_seconds(F&& work, int runs = 3) {
    double least = std::numeric_limits<double>::infinity();
    for (int i = 0; i < runs; ++i) {
        const double start = thread_cpu_seconds();
        work();
        least = std::min(least, thread_cpu_seconds() - start);
    }
    return least;
}

}  // namespace vistrel::testing
