// The trend's arithmetic without a window: the history's bounds, the
// reduction of a series to a plot's columns, and the axes' ticks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>

#include "app/trend/trend_axes.h"
#include "app/trend/trend_history.h"

namespace kalvix {
namespace {

// Feeds hand-made samples to the trend's data classes and compares the results with figures worked
// out independently, often by a plain scan over the whole series. Samples enter a TrendSeries, a
// ring limited by both a cap and a time to keep, directly or through a TrendHistory that sorts
// measurements by command and address. decimate then reduces a series to the points for a plot's
// columns, and the tick functions lay out and label the axes. contents copies a series out, oldest
// first, so that neighbouring samples can be compared.
std::vector<TrendSample> contents(const TrendSeries& series) {
    std::vector<TrendSample> samples;
    for (std::size_t i = 0; i < series.size(); ++i) samples.push_back(series[i]);
    return samples;
}

TEST(TrendSeries, KeepsTheLastHourWithinItsCapOldestFirst) {
    struct Case {
        std::size_t cap;
        int seconds;  // one sample a second for this long
        std::size_t expected;
    };
    // With an hour kept, samples one second apart give 3601, since both ends of the hour count. In
    // the second case the cap of 1024 is reached first, and in the third there are just ten
    // samples to keep.
    for (const Case& c :
         {Case{1 << 15, 7200, 3601}, Case{1024, 7200, 1024}, Case{1 << 15, 10, 10}}) {
        SCOPED_TRACE(testing::Message() << "cap " << c.cap << ", " << c.seconds << " s");
        TrendSeries series(c.cap);
        for (int t = 0; t < c.seconds; ++t) series.add({1000.0 + t, double(t)}, 3600.0);
        EXPECT_EQ(series.size(), c.expected);
        EXPECT_LE(series.capacity(), c.cap);
        EXPECT_EQ(series.back().value, c.seconds - 1);
        const auto samples = contents(series);
        // Steps of exactly one second show that no sample is missing or out of order, also where
        // the ring wraps.
        for (std::size_t i = 1; i < samples.size(); ++i)
            ASSERT_EQ(samples[i].time, samples[i - 1].time + 1.0) << "at " << i;
    }
}

TEST(TrendSeries, KeepsTimesToTheMillisecondOverMonthsOfRunning) {
    // Ten minutes apart for 60 days, an hour kept; the stored offsets would
    // overflow long before the end if their base stood still.
    TrendSeries series(256);
    const double start = 1'800'000'000.0;
    // Six samples an hour for 60 days, 8640 in all.
    const int count = 60 * 24 * 6;
    for (int i = 0; i < count; ++i) {
        series.add({start + i * 600.0 + 0.123, double(i)}, 3600.0);
        // An hour spans six steps of ten minutes, so seven samples stay once the series has
        // filled.
        ASSERT_EQ(series.size(), std::min(i + 1, 7)) << "after " << i * 600.0 / 86400 << " days";
        // The oldest sample kept has the index i + 1 - size: with i = 10 and seven kept, that is
        // sample 4. Near 1.8e9 a double resolves about 2.4e-7 s, so the tolerance of 1e-6 is close
        // to the finest that can be asked.
        ASSERT_NEAR(series[0].time, start + (i + 1 - series.size()) * 600.0 + 0.123, 1e-6);
    }
    for (std::size_t i = 0; i < series.size(); ++i) {
        const int expected = count - 7 + int(i);
        EXPECT_NEAR(series[i].time, start + expected * 600.0 + 0.123, 1e-6) << i;
        EXPECT_EQ(series[i].value, expected);
    }
    // A sample after a pause longer than what is kept stands alone.
    series.add({start + count * 600.0 + 1e7, 5.0}, 3600.0);
    ASSERT_EQ(series.size(), 1u);
    EXPECT_NEAR(series.back().time, start + count * 600.0 + 1e7, 1e-6);
}

TEST(TrendSeries, FindsTimesAcrossTheRingsWrap) {
    TrendSeries series(256);
    // The long time to keep leaves the cap as the one limit, so the last 256 samples stay, with
    // times 744 to 999.
    for (int t = 0; t < 1000; ++t) series.add({double(t), 0.0}, 1e9);  // wrapped several times
    ASSERT_EQ(series.size(), 256u);
    // The times cover one before the first sample, exact hits, values between samples and one past
    // the last. 744.2 gives index 1, and 999.5 gives 256, the size, meaning that no sample is that
    // late.
    for (double time : {0.0, 743.5, 744.0, 744.2, 900.0, 999.0, 999.5}) {
        std::size_t expected = 0;
        while (expected < series.size() && series[expected].time < time) ++expected;
        EXPECT_EQ(series.lowerBound(time), expected) << time;
    }
}

TEST(TrendSeries, AClockSetBackStartsTheSeriesAfresh) {
    TrendSeries series(256);
    for (int t = 0; t < 5; ++t) series.add({100.0 + t, 1.0}, 3600.0);
    // A time before the newest sample drops the five earlier ones, so the times in a series stay
    // in ascending order, which a search by time depends on.
    series.add({50.0, 2.0}, 3600.0);
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0].time, 50.0);
}

Measurement measured(std::string command, std::optional<ReplyValue> value,
                     std::optional<int> address, double time = 10.0) {
    return Measurement(std::move(command), std::nullopt, std::move(value), address, time);
}

TEST(TrendHistory, KeepsNumbersOfItsCommandsAtBusAddressesOnly) {
    TrendHistory history({"LCA", "1TA"}, 20);
    history.add(measured("LCA", ReplyValue(1500.0), 3));
    history.add(measured("1TA", ReplyValue(std::int64_t{25}), 20));
    // The generation stands at 2 after two values were kept. It must not move for the ignored ones
    // below.
    const std::uint64_t kept = history.generation();
    // Ignored: a flag, a text, no value, an unknown command, a broadcast, an
    // address beyond the bus, a single driver without address.
    history.add(measured("LCA", ReplyValue(true), 4));
    history.add(measured("LCA", ReplyValue(std::string("x")), 5));
    history.add(measured("LCA", std::nullopt, 6));
    history.add(measured("LCT", ReplyValue(1.0), 7));
    history.add(measured("LCA", ReplyValue(1.0), 0));
    history.add(measured("LCA", ReplyValue(1.0), 21));
    history.add(measured("LCA", ReplyValue(1.0), std::nullopt));

    EXPECT_EQ(kept, 2u);
    EXPECT_EQ(history.generation(), kept);
    ASSERT_NE(history.series("LCA", 3), nullptr);
    EXPECT_EQ(history.series("LCA", 3)->back().value, 1500.0);
    EXPECT_EQ(history.series("LCA", 3)->back().time, 10.0);
    ASSERT_NE(history.series("1TA", 20), nullptr);
    EXPECT_EQ(history.series("1TA", 20)->back().value, 25.0);
    // An ignored measurement must not even leave an empty series behind, so the lookup gives null.
    for (int address : {4, 5, 6, 7}) EXPECT_EQ(history.series("LCA", address), nullptr) << address;
}

// A noisy series with spikes, ten samples a second for ten minutes.
TrendSeries noisySeries() {
    TrendSeries series(1 << 15);
    // A fixed seed gives the same series on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int i = 0; i < 6000; ++i) {
        double value = 100.0 + noise(random);
        // Spikes go up at odd multiples of 977 and down at even ones: +50 at 977, -50 at 1954.
        // Thinning that merely skipped samples would be likely to lose them.
        if (i % 977 == 0) value += (i % 2 ? 50.0 : -50.0);
        series.add({1000.0 + i * 0.1, value}, 3600.0);
    }
    return series;
}

TEST(TrendDecimation, KeepsEachColumnsSmallestAndLargestValueInTimeOrder) {
    const TrendSeries series = noisySeries();
    // The range lies inside the series, which runs from 1000 to 1599.9, so samples beyond both
    // ends have to be left out.
    const double t0 = 1100.0;
    const double t1 = 1500.0;
    // The range of 400 s holds about 4000 samples: roughly 571 to a column with 7 columns, 12 with
    // 333 and 5 with 800.
    for (int columns : {7, 333, 800}) {
        SCOPED_TRACE(testing::Message() << columns << " columns");
        const auto points = decimate(series, t0, t1, columns, 15.0);
        // At most two points a column, its smallest and its largest value.
        EXPECT_LE(points.size(), std::size_t(2 * columns));
        for (std::size_t i = 1; i < points.size(); ++i)
            ASSERT_LT(points[i - 1].time, points[i].time);

        // Per column, the extremes of the full series are among the points.
        const double width = (t1 - t0) / columns;
        // A column without samples keeps its infinities here and in the drawn arrays below, so the
        // two still compare equal.
        std::vector<double> low(columns, INFINITY), high(columns, -INFINITY);
        for (std::size_t i = series.lowerBound(t0); i < series.size() && series[i].time <= t1;
             ++i) {
            // A sample exactly at t1 would fall one past the end, in column 800 of 0 to 799, so it
            // is counted in the last one.
            const int column = std::min(columns - 1, int((series[i].time - t0) / width));
            low[column] = std::min(low[column], series[i].value);
            high[column] = std::max(high[column], series[i].value);
        }
        std::vector<double> drawnLow(columns, INFINITY), drawnHigh(columns, -INFINITY);
        for (const TrendPoint& point : points) {
            ASSERT_GE(point.time, t0);
            ASSERT_LE(point.time, t1);
            const int column = std::min(columns - 1, int((point.time - t0) / width));
            drawnLow[column] = std::min(drawnLow[column], point.value);
            drawnHigh[column] = std::max(drawnHigh[column], point.value);
        }
        // Compared exactly, since the points have to be values of the series itself and not
        // averages.
        EXPECT_EQ(drawnLow, low);
        EXPECT_EQ(drawnHigh, high);
    }
}

TEST(TrendDecimation, PassesSparseValuesThroughAndBreaksTheLineAtGaps) {
    TrendSeries series(256);
    for (double time : {10.0, 11.5, 13.0, 40.0, 41.5}) series.add({time, time}, 3600.0);
    // Each column is 0.1 s wide, so no two samples share one and all five pass through. The step
    // from 13 to 40 is longer than the 15 s allowed and breaks the line, and the first point is
    // marked as a break too.
    const auto points = decimate(series, 0.0, 60.0, 600, 15.0);
    ASSERT_EQ(points.size(), 5u);
    std::vector<bool> breaks;
    for (const TrendPoint& point : points) breaks.push_back(point.breakBefore);
    EXPECT_EQ(breaks, (std::vector<bool>{true, false, false, true, false}));
    EXPECT_EQ(points[3].value, 40.0);
}

bool isNiceStep(double step) {
    // Scales the step to a number from 1 to 10: 0.5 becomes 5. The small addition keeps a power of
    // ten whose logarithm comes out a hair too low from being put in the decade below, and
    // accepting 10 covers what is left of that.
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-12));
    for (double nice : {1.0, 2.0, 5.0, 10.0})
        if (std::abs(mantissa - nice) < 1e-9) return true;
    return false;
}

TEST(TrendTicks, ValueTicksAreRoundStepsWithinTheRange) {
    struct Case {
        double low, high;
        int maxTicks;
        double step;
    };
    // The step is the smallest round one that stays within the number of ticks: from 0 to 1 with
    // five allowed, 0.2 would make six ticks, so 0.5 is taken.
    for (const Case& c : {Case{1.4, 2.6, 8, 0.2}, Case{0.0, 1.0, 5, 0.5}, Case{-3.0, 97.0, 6, 20.0},
                          Case{24.98, 25.03, 8, 0.01}, Case{0.0, 1500.0, 4, 500.0},
                          Case{-0.002, 0.0015, 8, 0.0005}}) {
        SCOPED_TRACE(testing::Message() << "[" << c.low << ", " << c.high << "] " << c.maxTicks);
        const Ticks ticks = valueTicks(c.low, c.high, c.maxTicks);
        EXPECT_NEAR(ticks.step, c.step, c.step * 1e-9);
        ASSERT_FALSE(ticks.values.empty());
        EXPECT_LE(int(ticks.values.size()), c.maxTicks);
        EXPECT_GE(ticks.values.front(), c.low - 1e-12);
        EXPECT_LE(ticks.values.back(), c.high + 1e-12);
        EXPECT_LT(ticks.values.front() - ticks.step, c.low) << "a tick was left out at the start";
        EXPECT_GT(ticks.values.back() + ticks.step, c.high) << "a tick was left out at the end";
    }
}

TEST(TrendTicks, TheValueAxisHoldsItsDataOnWholeTicks) {
    struct Case {
        double low, high;
    };
    const double none = INFINITY;
    // Besides normal ranges these are a single value, zero alone and infinite bounds. {none,
    // -none} is what a search for the smallest and largest value leaves when there was no data.
    for (const Case& c : {Case{1.5, 1.5}, Case{0.0, 0.0}, Case{-none, none}, Case{none, -none},
                          Case{24.98, 25.03}, Case{-2.0, 1700.0}}) {
        SCOPED_TRACE(testing::Message() << "[" << c.low << ", " << c.high << "]");
        const ValueAxis axis = valueAxis(c.low, c.high, 8);
        EXPECT_LT(axis.low, axis.high);
        EXPECT_TRUE(isNiceStep(axis.ticks.step)) << axis.ticks.step;
        EXPECT_LE(axis.ticks.values.size(), 8u);
        // Infinite bounds hold no data to enclose; for them the checks ask just for a usable axis
        // with round ticks.
        if (std::isfinite(c.low) && c.low <= c.high) {
            EXPECT_LE(axis.low, c.low);
            EXPECT_GE(axis.high, c.high);
            if (c.low == c.high) {
                EXPECT_LT(axis.low, c.low) << "a flat line sits on the frame";
            }
        }
        ASSERT_FALSE(axis.ticks.values.empty());
        // The axis begins and ends on a tick, unlike the range given to valueTicks, which may end
        // between two.
        EXPECT_NEAR(axis.ticks.values.front(), axis.low, axis.ticks.step * 1e-9);
        EXPECT_NEAR(axis.ticks.values.back(), axis.high, axis.ticks.step * 1e-9);
    }
}

TEST(TrendTicks, TimeTicksFallOnWholeClockSteps) {
    struct Case {
        double span;
        int maxTicks;
        double step;
    };
    // Deliberately off any whole step, so that ticks counted from the edge of the range instead of
    // the clock would fail.
    const double end = 1'800'000'017.3;
    for (const Case& c : {Case{60, 6, 10}, Case{60, 12, 5}, Case{600, 8, 120}, Case{3600, 8, 600},
                          Case{3600, 4, 900}}) {
        SCOPED_TRACE(testing::Message() << c.span << " s, " << c.maxTicks);
        // For 600 s and eight ticks, a step of 60 s would make ten, so 120 s is used.
        const Ticks ticks = timeTicks(end - c.span, end, c.maxTicks);
        EXPECT_EQ(ticks.step, c.step);
        ASSERT_FALSE(ticks.values.empty());
        EXPECT_LE(int(ticks.values.size()), c.maxTicks);
        // The ticks are whole multiples of the step since the epoch. Whole numbers of this size
        // are exact in a double, so the remainder can be compared with zero.
        for (double tick : ticks.values) EXPECT_EQ(std::fmod(tick, c.step), 0.0) << tick;
        EXPECT_GE(ticks.values.front(), end - c.span);
        EXPECT_LE(ticks.values.back(), end);
    }
}

TEST(TrendTicks, LabelsShowTheDecimalsTheStepNeedsInTheGivenSeparator) {
    struct Case {
        double value, step;
        const char* point;
        const char* text;
    };
    // The step decides the decimals: 0.05 needs two and 500 none. -1e-17 is what rounding can
    // leave where a tick should be zero, and it must read 0.0 without a minus sign.
    for (const Case& c :
         {Case{1.5, 0.1, ",", "1,5"}, Case{1.5, 0.5, ".", "1.5"}, Case{1500.0, 500.0, ",", "1500"},
          Case{0.25, 0.05, ",", "0,25"}, Case{-1e-17, 0.2, ".", "0.0"},
          Case{-0.4, 0.2, ",", "-0,4"}, Case{0.0015, 0.0005, ".", "0.0015"}})
        EXPECT_EQ(valueLabel(c.value, c.step, c.point), c.text) << c.value << " by " << c.step;

    // The label depends on the time zone, so it is fixed to UTC; tzset makes the C library take up
    // the changed variable.
    setenv("TZ", "UTC0", 1);
    tzset();
    // Five hours and 62 seconds, that is 05:01:02. With a step of a whole minute the seconds are
    // left off.
    const double time = 5 * 3600 + 62;
    EXPECT_EQ(timeLabel(time, 15.0), "05:01:02");
    EXPECT_EQ(timeLabel(time, 60.0), "05:01");
}

}  // namespace
}  // namespace kalvix
