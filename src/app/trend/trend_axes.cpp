/*
 * Reduces a series to what fits a plot's width and picks round steps for its axes, with free
 * functions that keep nothing between calls. decimate marks where a stroke breaks, and columnSpans
 * honours the same flag on pixel points. valueRange gives bounds that valueAxis accepts even when
 * no sample was found. Both tick choosers try steps from small to large and take the first whose
 * count fits.
 */
#include "app/trend/trend_axes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

namespace kalvix {

std::vector<TrendPoint> decimate(const TrendSeries& series, double t0, double t1, int columns,
                                 double gapSeconds) {
    std::vector<TrendPoint> points;
    if (columns < 1 || !(t1 > t0)) return points;
    const double width = (t1 - t0) / columns;
    // The last column ends at t1 itself, so a value at t1 does not open a column of its own.
    auto columnOf = [&](double time) {
        return std::min(columns - 1, static_cast<int>((time - t0) / width));
    };
    const std::size_t count = series.size();
    std::size_t i = series.lowerBound(t0);
    double previousTime = -std::numeric_limits<double>::infinity();
    // Each pass takes the run of samples in one column; the inner loop leaves `i` at the first
    // sample of the next filled column.
    while (i < count && series[i].time <= t1) {
        const int column = columnOf(series[i].time);
        const std::size_t first = i;
        std::size_t lowest = i;
        std::size_t highest = i;
        for (++i; i < count && series[i].time <= t1 && columnOf(series[i].time) == column; ++i) {
            if (series[i].value < series[lowest].value) lowest = i;
            if (series[i].value > series[highest].value) highest = i;
        }
        // Measured from the previous column's last sample, not its last drawn point, so extremes
        // that lie early in a column make no false gap.
        const bool gap = series[first].time - previousTime > gapSeconds;
        previousTime = series[i - 1].time;
        // Index order is time order, which keeps the line running forward; a column of equal
        // values gives one point.
        const std::size_t earlier = std::min(lowest, highest);
        const std::size_t later = std::max(lowest, highest);
        points.push_back({series[earlier].time, series[earlier].value, gap});
        if (later != earlier) points.push_back({series[later].time, series[later].value, false});
    }
    if (!points.empty()) points.front().breakBefore = true;
    return points;
}

ValueRange valueRange(const TrendSeries& series, double t0, double t1) {
    ValueRange range{std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()};
    for (std::size_t i = series.lowerBound(t0); i < series.size() && series[i].time <= t1; ++i) {
        range.low = std::min(range.low, series[i].value);
        range.high = std::max(range.high, series[i].value);
    }
    return range;
}

std::vector<ColumnSpan> columnSpans(const std::vector<PixelPoint>& points, int columns) {
    std::vector<ColumnSpan> spans(static_cast<std::size_t>(std::max(columns, 0)));
    auto cover = [&](int column, double y0, double y1) {
        if (column < 0 || column >= columns) return;
        ColumnSpan& span = spans[static_cast<std::size_t>(column)];
        const double top = std::min(y0, y1);
        const double bottom = std::max(y0, y1);
        if (span.empty()) {
            span = {top, bottom};
        } else {
            span.top = std::min(span.top, top);
            span.bottom = std::max(span.bottom, bottom);
        }
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
        const PixelPoint& b = points[i];
        if (i == 0 || b.breakBefore) {
            cover(static_cast<int>(std::floor(b.x)), b.y, b.y);
            continue;
        }
        const PixelPoint& a = points[i - 1];
        const int first = std::max(static_cast<int>(std::floor(a.x)), 0);
        const int last = std::min(static_cast<int>(std::floor(b.x)), columns - 1);
        const double dx = b.x - a.x;
        auto yAt = [&](double x) { return dx > 0.0 ? a.y + (b.y - a.y) * (x - a.x) / dx : b.y; };
        // Each column gets the part of the segment inside it: from (0.5, 10) to (2.5, 30), column
        // 0 covers 10 to 15, column 1 covers 15 to 25 and column 2 covers 25 to 30.
        for (int column = first; column <= last; ++column) {
            const double from = std::max(a.x, static_cast<double>(column));
            const double to = std::min(b.x, static_cast<double>(column + 1));
            // A vertical segment has no slope to interpolate, so its column covers a.y to b.y.
            cover(column, dx > 0.0 ? yAt(from) : a.y, yAt(to));
        }
    }
    return spans;
}

namespace {

// The ticks of `step` within [low, high].
Ticks ticksOf(double step, double low, double high) {
    Ticks ticks{step, {}};
    // The tolerance keeps a tick on the edge: 0.3 / 0.1 comes out just under 3, and a bare floor
    // would lose the tick at 0.3.
    const double first = std::ceil(low / step - 1e-9);
    const double last = std::floor(high / step + 1e-9);
    for (double k = first; k <= last; ++k) {
        const double value = k * step;
        ticks.values.push_back(std::abs(value) < step * 1e-9 ? 0.0 : value);
    }
    return ticks;
}

// Has to round as ticksOf does, or the count checked would differ from the ticks made.
int tickCount(double step, double low, double high) {
    return static_cast<int>(std::floor(high / step + 1e-9) - std::ceil(low / step - 1e-9)) + 1;
}

}  // namespace

Ticks valueTicks(double low, double high, int maxTicks) {
    if (!(high > low) || maxTicks < 1 || !std::isfinite(low) || !std::isfinite(high)) return {};
    // The even spacing rounded down to a power of ten, so the search starts at or below it. For 0
    // to 97 and 5 ticks, 19.4 gives 10; step 10 makes 10 ticks, step 20 makes 5 and is taken.
    const double magnitude = std::pow(10.0, std::floor(std::log10((high - low) / maxTicks)));
    for (double multiple : {1.0, 2.0, 5.0, 10.0, 20.0}) {
        const double step = multiple * magnitude;
        if (tickCount(step, low, high) <= maxTicks) return ticksOf(step, low, high);
    }
    return {};
}

Ticks timeTicks(double t0, double t1, int maxTicks) {
    if (!(t1 > t0) || maxTicks < 1) return {};
    static constexpr std::array<double, 17> STEPS = {
        1, 2, 5, 10, 15, 20, 30, 60, 120, 300, 600, 900, 1200, 1800, 3600, 7200, 86400};
    // Ticks are multiples counted from the epoch, so they stay at the same times as the range
    // moves. A whole hour from the full hour with room for 6 skips 600 (7 ticks) and takes 900
    // (5).
    for (double step : STEPS)
        if (tickCount(step, t0, t1) <= maxTicks) return ticksOf(step, t0, t1);
    return {};
}

ValueAxis valueAxis(double low, double high, int maxTicks) {
    if (!std::isfinite(low) || !std::isfinite(high) || low > high) {
        low = 0.0;
        high = 1.0;
    }
    if (high - low <= std::max(std::abs(low), std::abs(high)) * 1e-9) {
        // A flat line sits in the middle of a span around it.
        const double pad = std::max(std::abs(low) * 0.05, 0.5);
        low -= pad;
        high += pad;
    }
    // Widening to whole ticks adds up to two more, so ask for two fewer.
    const Ticks rough = valueTicks(low, high, std::max(maxTicks - 2, 1));
    if (rough.step <= 0.0) return {low, high, rough};
    // For 3 to 47 and 7 ticks, the rough pass is allowed 5 and settles on step 10; the axis
    // becomes 0 to 50 with 6 ticks.
    const double step = rough.step;
    const double axisLow = std::floor(low / step + 1e-9) * step;
    const double axisHigh = std::ceil(high / step - 1e-9) * step;
    return {axisLow, axisHigh, ticksOf(step, axisLow, axisHigh)};
}

std::string valueLabel(double value, double step, const std::string& point) {
    // Step 0.5 gives 1 decimal and 0.05 gives 2; the tolerance keeps an exact power of ten such as
    // 0.1 from gaining one.
    const int decimals =
        step >= 1.0 || step <= 0.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    std::string text(buffer.data(), result.ptr);
    // Drops the sign of a value that rounded to zero, as in "-0.0". This comes before the
    // separator is replaced, since the test knows only a dot.
    if (text.find_first_not_of("-0.") == std::string::npos && text.front() == '-') text.erase(0, 1);
    if (const auto dot = text.find('.'); dot != std::string::npos) text.replace(dot, 1, point);
    return text;
}

std::string timeLabel(double time, double step) {
    const std::time_t seconds = static_cast<std::time_t>(std::llround(time));
    std::tm local{};
    localtime_r(&seconds, &local);
    std::array<char, 16> buffer{};
    const std::size_t length =
        std::strftime(buffer.data(), buffer.size(), step < 60.0 ? "%H:%M:%S" : "%H:%M", &local);
    return std::string(buffer.data(), length);
}

}  // namespace kalvix
