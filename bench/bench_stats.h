#pragma once
// Small helpers shared by the benchmarks: robust statistics over samples, and
// the measured cost of the 1 ms sleep that the link's flush takes.
#include <chrono>
#include <vector>

namespace kalvix::bench {

using Seconds = std::chrono::duration<double>;

double median(std::vector<double> samples);
double percentile(std::vector<double> samples, double p);  // p in [0, 1]

// Median wall time of `count` sleeps of 1 ms, in seconds, measured now.
double measuredOneMillisecondSleep(int count = 200);

// Wire time of `bytes` bytes at `baud`, 10 bits per byte (8N1), in seconds.
constexpr double wireTime(double bytes, double baud) { return bytes * 10.0 / baud; }

// Prints "ratio: X.XX" as the last line of a benchmark's report.
void printRatio(double ratio);

}  // namespace kalvix::bench
