#pragma once
// The arithmetic behind the trend plot, apart from any drawing: reducing a
// series to what a plot of a given width can show, and choosing the ticks of
// the value and time axes. No GUI toolkit.
#include <string>
#include <vector>

#include "app/trend/trend_history.h"

namespace kalvix {

// A point to draw; `breakBefore` starts a new stroke, so a pause in the
// values shows as a gap instead of a line drawn across it.
struct TrendPoint {
    double time;
    double value;  // device units
    bool breakBefore = false;
};

// The samples of `series` within [t0, t1], at most two per column when the
// span is cut into `columns` equal slices: the column's smallest and largest
// value, in the order they came. A line through them covers every pixel the
// full series would, so a spike survives however far the plot zooms out.
// Consecutive samples more than `gapSeconds` apart are not joined.
std::vector<TrendPoint> decimate(const TrendSeries& series, double t0, double t1, int columns,
                                 double gapSeconds);

// The vertical extent a polyline covers in each pixel column, for drawing a
// dense line as one box per column instead of stroking thousands of short
// segments. Points are in pixels, x rising, x from 0 (the first column).
struct ColumnSpan {
    double top = 0.0;
    double bottom = -1.0;  // top > bottom: the column is empty
    bool empty() const { return top > bottom; }
};
struct PixelPoint {
    double x;
    double y;
    bool breakBefore = false;
};
std::vector<ColumnSpan> columnSpans(const std::vector<PixelPoint>& points, int columns);

// The smallest and largest value of `series` within [t0, t1]; low > high
// when there is none.
struct ValueRange {
    double low;
    double high;
};
ValueRange valueRange(const TrendSeries& series, double t0, double t1);

struct Ticks {
    double step = 0.0;
    std::vector<double> values;  // ascending, each a multiple of step
};

// Ticks on 1, 2 or 5 times a power of ten, at most `maxTicks` of them
// within [low, high] (one at least when the range is not empty).
Ticks valueTicks(double low, double high, int maxTicks);

// Ticks on whole seconds, minutes or hours (1, 2, 5, 10, 15, 20 or 30 of
// them), at most `maxTicks` within [t0, t1]; times in seconds since the epoch.
Ticks timeTicks(double t0, double t1, int maxTicks);

// The value axis' range for data within [low, high]: widened to whole ticks,
// and to a sensible span around a flat line or no data at all.
struct ValueAxis {
    double low;
    double high;
    Ticks ticks;
};
ValueAxis valueAxis(double low, double high, int maxTicks);

// A value tick's text with as many decimals as the step needs and `point`
// as the decimal separator.
std::string valueLabel(double value, double step, const std::string& point);

// A time tick's local clock time, with seconds when the step is below a minute.
std::string timeLabel(double time, double step);

}  // namespace kalvix
