// What every benchmark of this folder shares: a steady clock, the median of several timed runs,
// a sink the optimiser cannot see through, and the line each measure prints.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

// Keeps a value alive without costing more than a register move.
template <class T>
inline void Sink(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

// Seconds taken by one call.
inline double TimeOnce(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    return taken.count();
}

// Runs the measured body and its reference alternately, runs times each after one warm-up
// each, so that both see the same machine; returns the two medians in seconds.
struct Medians {
    double measured;
    double reference;
};

inline Medians AlternatingMedians(int runs, const std::function<void()>& measured,
                                  const std::function<void()>& reference) {
    measured();
    reference();
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        a.push_back(TimeOnce(measured));
        b.push_back(TimeOnce(reference));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return {a[a.size() / 2], b[b.size() / 2]};
}

// One line per measure: both figures in the given unit and the ratio measured / reference
// (the ratio of costs: below 1 the measured code is the faster).
inline void PrintCosts(const char* what, const char* unit, double measured, double reference) {
    std::printf("%-34s %10.2f %-10s reference %10.2f %-10s ratio %.2f\n", what, measured, unit,
                reference, unit, measured / reference);
}

// The same for rates (the ratio is measured / reference: above 1 the measured code is faster).
inline void PrintRates(const char* what, const char* unit, double measured, double reference) {
    std::printf("%-34s %10.1f %-10s reference %10.1f %-10s ratio %.2f\n", what, measured, unit,
                reference, unit, measured / reference);
}

} // namespace bench
