// What every benchmark here shares: timing a run, the median of several, and the report lines.
// Each program measures one thing and runs its reference in the same process, alternating the
// two, so that both see the same machine at the same moment.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Seconds taken by one call of `run`.
inline double Time(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// `--quick` (what the test suite passes): a small load and one run, only to show that the
// program works and that both sides agree.
inline bool Quick(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quick") == 0) return true;
    return false;
}

// Runs each measure `runs` times, the measures taking turns, and returns each one's median.
inline std::vector<double> Medians(int runs, const std::vector<std::function<void()>>& measures) {
    std::vector<std::vector<double>> times(measures.size());
    for (int i = 0; i < runs; ++i)
        for (size_t m = 0; m < measures.size(); ++m)
            times[m].push_back(Time(measures[m]));
    std::vector<double> medians;
    for (const auto& t : times)
        medians.push_back(Median(t));
    return medians;
}

inline void Line(const char* what, double seconds) {
    std::printf("  %-52s %10.3f ms\n", what, seconds * 1000);
}

inline void Ratio(const char* what, double ratio, const char* goal) {
    std::printf("  %-52s %10.2f   (goal: %s)\n", what, ratio, goal);
}

} // namespace bench
