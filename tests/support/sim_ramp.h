#pragma once
// The steps of a current ramp as the simulator received them: each value
// written for LCT to one address, with the moment its line was complete.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "sim/traffic_log.h"

namespace kalvix::test {

struct WireStep {
    double value = 0.0;  // mA, as sent
    std::chrono::steady_clock::time_point at;
};

// The LCT values written to `address`, in order (reads and other commands
// left out).
inline std::vector<WireStep> wireSteps(const std::vector<sim::LogEntry>& entries, int address) {
    std::string prefix(address < 10 ? "0" : "");
    prefix += std::to_string(address) + "LCT";
    std::vector<WireStep> steps;
    std::string line;
    for (const sim::LogEntry& entry : entries) {
        if (entry.direction != sim::Direction::Received) continue;
        for (char byte : entry.bytes) {
            if (byte == '\x1b') {
                line.clear();
                continue;
            }
            if (byte != '\r') {
                line.push_back(byte);
                continue;
            }
            if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size()) {
                double value = 0.0;
                const char* first = line.data() + prefix.size();
                const auto [end, error] = std::from_chars(first, line.data() + line.size(), value);
                if (error == std::errc() && end == line.data() + line.size())
                    steps.push_back({value, entry.steady});
            }
            line.clear();
        }
    }
    return steps;
}

// Whether `steps` lead from `from` towards `goal` (reaching it when
// `reached`): each moves the same way by at most `step`, and no two come
// closer than `interval`. Time is only ever bounded from below: a busy
// machine may be slower, never faster.
inline ::testing::AssertionResult isRamp(const std::vector<WireStep>& steps, double from,
                                         double goal, double step,
                                         std::chrono::duration<double> interval, bool reached) {
    if (steps.empty()) return ::testing::AssertionFailure() << "no step went out";
    const double direction = goal > from ? 1.0 : -1.0;
    double last = from;
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const double change = (steps[index].value - last) * direction;
        if (change <= 0.0 || change > step + 1e-6)
            return ::testing::AssertionFailure()
                   << "step " << index + 1 << " goes from " << last << " to " << steps[index].value;
        if (index > 0 && steps[index].at - steps[index - 1].at < interval)
            return ::testing::AssertionFailure()
                   << "step " << index + 1 << " came "
                   << std::chrono::duration<double>(steps[index].at - steps[index - 1].at).count()
                   << " s after the one before";
        last = steps[index].value;
    }
    if (reached && std::abs(last - goal) > 1e-6)
        return ::testing::AssertionFailure() << "the ramp ended at " << last << ", not " << goal;
    return ::testing::AssertionSuccess();
}

}  // namespace kalvix::test
