// The trend's axes for any range the history can hold: the value axis holds
// the data and its ticks lie inside it, ascending and never too many; time
// ticks likewise; labels are made for every tick without a fault.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "app/trend/trend_axes.h"

namespace {

double take(const std::uint8_t*& data, std::size_t& size) {
    double value = 0.0;
    if (size >= sizeof value) {
        std::memcpy(&value, data, sizeof value);
        data += sizeof value;
        size -= sizeof value;
    }
    return value;
}

void checkTicks(const kalvix::Ticks& ticks, double low, double high, int maxTicks) {
    if (static_cast<int>(ticks.values.size()) > maxTicks) __builtin_trap();
    for (std::size_t i = 0; i < ticks.values.size(); ++i) {
        // An edge tick may sit a rounding error outside the range.
        const double slack = ticks.step * 1e-6;
        if (ticks.values[i] < low - slack || ticks.values[i] > high + slack) __builtin_trap();
        if (i > 0 && !(ticks.values[i] > ticks.values[i - 1])) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    double low = take(data, size);
    double high = take(data, size);
    // The window asks for 8; below 3 the widening to whole ticks may exceed it.
    const int maxTicks = 3 + static_cast<int>(size % 10);
    if (!std::isfinite(low) || !std::isfinite(high) || std::fabs(low) > 1e30 ||
        std::fabs(high) > 1e30)
        return 0;
    // The history stores measurements as floats.
    low = static_cast<float>(low);
    high = static_cast<float>(high);
    if (low > high) std::swap(low, high);

    const kalvix::ValueAxis axis = kalvix::valueAxis(low, high, maxTicks);
    // It holds the data, but for a rounding error at an edge tick.
    const double slack = axis.ticks.step * 1e-6;
    if (!(axis.low <= low + slack && axis.high >= high - slack && axis.low < axis.high))
        __builtin_trap();
    checkTicks(axis.ticks, axis.low, axis.high, maxTicks);
    for (double tick : axis.ticks.values) (void)kalvix::valueLabel(tick, axis.ticks.step, ",");

    // A time span of the trend window: up to an hour ending within a century.
    const double t1 = std::fmod(std::fabs(high), 3.2e9);
    const double t0 = t1 - std::fmod(std::fabs(low), 3600.0) - 1.0;
    const kalvix::Ticks times = kalvix::timeTicks(t0, t1, maxTicks);
    checkTicks(times, t0, t1, maxTicks);
    for (double tick : times.values) (void)kalvix::timeLabel(tick, times.step);
    return 0;
}
