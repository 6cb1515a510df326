#pragma once
// Timing shared by the native benchmarks: the median of timed runs after one warm-up, and the
// exit of a benchmark whose work went wrong (a figure of wrong work is no figure).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace nelto::bench {

template <typename Fn>
double MedianSeconds(int runs, Fn&& fn) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> times;
    fn();  // warm-up
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        fn();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

[[noreturn]] inline void Fail(const char* program, const char* what) {
    std::fprintf(stderr, "%s: %s\n", program, what);
    std::exit(1);
}

}  // namespace nelto::bench
