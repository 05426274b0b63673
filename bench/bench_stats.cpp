/*
 * Computes each statistic on its own sorted copy, leaving the caller's samples in order, and times
 * real sleeps so that a benchmark's floor reflects this machine's timer.
 */
#include "bench_stats.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace kalvix::bench {

double percentile(std::vector<double> samples, double p) {
    // On an empty set, size() - 1 below would wrap around.
    if (samples.empty()) return 0.0;
    std::sort(samples.begin(), samples.end());
    // Nearest rank, halves rounded up: four samples at p = 0.5 give 1.5 + 0.5, so index 2, the
    // upper middle one.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

double median(std::vector<double> samples) { return percentile(std::move(samples), 0.5); }

double measuredOneMillisecondSleep(int count) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        samples.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
    }
    return median(std::move(samples));
}

void printRatio(double ratio) {
    std::printf("ratio: %.2f\n", ratio);
    std::fflush(stdout);
}

}  // namespace kalvix::bench
