// Timing helpers the benchmarks share.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace bench {

// Per call, in milliseconds: the best of `runs` rounds of `calls` calls.
inline double ms_per_call(int calls, const std::function<void()>& f, int runs = 5) {
    using Clock = std::chrono::steady_clock;
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto t0 = Clock::now();
        for (int i = 0; i < calls; ++i) f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / calls);
    }
    return best;
}

// One result line: the name padded to `width`, the time and its share of a 60 Hz frame.
inline void report(const char* what, double ms, int width = 58) {
    std::printf("%-*s %9.3f ms  (%5.1f%% of a 16 ms frame)\n", width, what, ms, ms / 16.0 * 100.0);
    std::fflush(stdout);
}

}  // namespace bench
