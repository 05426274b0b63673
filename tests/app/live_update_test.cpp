// The window's live values when the GUI thread cannot keep up: a paced
// kalvix-sim polled by the real window, whose GUI thread is held for ten
// seconds. What waits for it stays one value per cell, and once free it shows
// the newest values at once.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "window_fixture.h"

namespace kalvix::test {
namespace {

// Resident memory of this process, in kB.
long residentKb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class LiveUpdate : public WindowTest {
  protected:
    std::string fieldText(int row, int address) const {
        return cellText(cell(group(address), row, column(address)));
    }
};

TEST_F(LiveUpdate, AHeldGuiThreadFacesOneValuePerCellAndThenShowsTheNewest) {
    startSim({"--addresses", "1-20", "--pace", "115200"});
    openWindow();
    connectThroughTheDialog();
    const std::size_t allCells = _frame->get_watcher_commands().size();
    ASSERT_TRUE(waitFor([&] { return _frame->latestValues().cells() == allCells; }, 20000))
        << "no full pass: " << _frame->latestValues().cells() << " of " << allCells << " cells";
    ASSERT_NE(fieldText(ROW_LCT, 3), "1.234");

    int wakes = 0;
    _frame->Bind(wxMEASUREMENTS_PENDING, [&](MeasurementsPendingEvent& event) {
        ++wakes;
        event.Skip();
    });

    // While held: a setting changes on the bus, the polling goes on, and a
    // second thread watches what waits for the window.
    std::atomic<bool> holding{false}, released{false};
    std::atomic<std::size_t> mostArrivals{0}, mostChanges{0}, mostCells{0};
    long rssBefore = 0, rssAfter = 0;
    int wakesBefore = 0;
    LatestValues& latest = _frame->latestValues();
    _frame->CallAfter([&] {
        wakesBefore = wakes;
        rssBefore = residentKb();
        ASSERT_TRUE(_frame->connection()->send_cmd_async("LCT", ParamValue{1234.0}, 3));
        holding = true;
        std::thread watcher([&] {
            while (holding) {
                mostArrivals = std::max(mostArrivals.load(), latest.pendingArrivals());
                mostChanges = std::max(mostChanges.load(), latest.pendingChanges());
                mostCells = std::max(mostCells.load(), latest.cells());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        // A blocking wait, as a slow machine or a long redraw would hold it.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        holding = false;
        watcher.join();
        rssAfter = residentKb();
        // No pass after the release: what shows next is what waited.
        _frame->connection()->watcher().stop_threads();
        released = true;
    });
    ASSERT_TRUE(waitFor([&] { return released.load(); }, 30000));

    // Some six passes came in while held: every cell arrived, none twice.
    EXPECT_EQ(mostArrivals.load(), allCells) << "the polling did not go on while held";
    EXPECT_LE(mostChanges.load(), allCells);
    EXPECT_EQ(mostCells.load(), allCells);
    EXPECT_LT(rssAfter - rssBefore, 4096) << "kB grown while held";

    // The newest value shows from what waited, with no further pass, after
    // the one wake event that was queued.
    EXPECT_TRUE(waitFor([&] { return fieldText(ROW_LCT, 3) == "1.234"; })) << fieldText(ROW_LCT, 3);
    EXPECT_TRUE(waitFor([&] { return latest.pendingArrivals() == 0; }));
    EXPECT_LE(wakes - wakesBefore, 1) << "wake events that were waiting at the release";
}

// A minimised window takes the values (the trend and the other watchers get
// theirs) but shows none; restored, it shows the newest at once.
TEST_F(LiveUpdate, AMinimisedWindowShowsNothingUntilRestored) {
    startSim({"--addresses", "1-20"});
    openWindow();
    connectThroughTheDialog();
    ASSERT_TRUE(waitFor([&] { return _frame->latestValues().cells() > 0; }));
    ASSERT_TRUE(waitFor([&] { return _frame->latestValues().pendingChanges() == 0; }));
    const std::string before = fieldText(ROW_LCT, 3);
    ASSERT_NE(before, "1.234");

    _frame->Iconize(true);
    if (!waitFor([&] { return _frame->IsIconized(); }, 5000))
        GTEST_SKIP() << "the window manager did not minimise the window";
    const std::size_t trendBefore = _frame->trend().history().generation();
    ASSERT_TRUE(_frame->connection()->send_cmd_async("LCT", ParamValue{1234.0}, 3));
    ASSERT_TRUE(waitFor([&] { return _frame->latestValues().pendingChanges() > 0; }));
    ASSERT_TRUE(waitFor([&] { return _frame->trend().history().generation() > trendBefore; }))
        << "the trend stopped while minimised";
    EXPECT_EQ(fieldText(ROW_LCT, 3), before) << "a minimised window was drawn into";

    _frame->Iconize(false);
    EXPECT_TRUE(waitFor([&] { return fieldText(ROW_LCT, 3) == "1.234"; })) << fieldText(ROW_LCT, 3);
}

}  // namespace
}  // namespace kalvix::test
