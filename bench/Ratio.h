// The one way every benchmark states a comparison: engine throughput / baseline throughput
// (higher is better), as the median of interleaved repetitions. Both sides alternate within
// one run, the side that goes first alternating too, so load from the rest of the machine
// falls on both; single-threaded work is timed in this thread's CPU time.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace benchratio {

enum class Timing {
    ThreadCpu,  // all the work runs on the calling thread
    ProcessCpu, // the work runs on threads of this process that idle between rounds
    Wall,       // the work involves waiting on something outside the process's CPU time
};

struct Result {
    double engineRate = 0.0;   // items per second, median
    double baselineRate = 0.0; // items per second, median
    double ratio = 0.0;        // median of the per-repetition ratios
    double low = 0.0;
    double high = 0.0;
    // Median over repetitions of (engine time - baseline time) per item, in seconds.
    double overheadPerItem = 0.0;
};

inline double now(Timing timing)
{
    if (timing == Timing::Wall)
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    timespec t{};
    clock_gettime(timing == Timing::ThreadCpu ? CLOCK_THREAD_CPUTIME_ID : CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Runs each side's round (which processes `items` items) once to warm up, then `repetitions`
// times interleaved; prints one line and answers the figures.
inline Result compare(const std::string& label, double items, const std::function<void()>& engine,
                      const std::function<void()>& baseline, Timing timing = Timing::ThreadCpu,
                      int repetitions = 15)
{
    engine();
    baseline();
    std::vector<double> engineRates, baselineRates, ratios, overheads;
    auto timed = [&](const std::function<void()>& round) {
        const double start = now(timing);
        round();
        const double seconds = now(timing) - start;
        return seconds > 0.0 ? items / seconds : 0.0;
    };
    for (int i = 0; i < repetitions; ++i) {
        double e, b;
        if (i % 2 == 0) {
            e = timed(engine);
            b = timed(baseline);
        } else {
            b = timed(baseline);
            e = timed(engine);
        }
        engineRates.push_back(e);
        baselineRates.push_back(b);
        ratios.push_back(b > 0.0 ? e / b : 0.0);
        if (e > 0.0 && b > 0.0)
            overheads.push_back(1.0 / e - 1.0 / b);
    }
    Result result;
    result.engineRate = median(engineRates);
    result.baselineRate = median(baselineRates);
    result.ratio = median(ratios);
    result.low = *std::min_element(ratios.begin(), ratios.end());
    result.high = *std::max_element(ratios.begin(), ratios.end());
    result.overheadPerItem = median(overheads);
    std::printf("  %-40s %12.0f / %12.0f /s = %.3f  (%.3f .. %.3f, %d reps, %s)\n", label.c_str(), result.engineRate,
                result.baselineRate, result.ratio, result.low, result.high, repetitions,
                timing == Timing::Wall ? "wall" : timing == Timing::ThreadCpu ? "thread cpu" : "process cpu");
    std::fflush(stdout);
    return result;
}

inline void header(const char* title)
{
    std::printf("\nengine / baseline throughput, median of interleaved repetitions: %s\n", title);
    std::printf("  %-40s %12s / %12s     ratio  (min .. max)\n", "comparison", "engine", "baseline");
}

} // namespace benchratio
