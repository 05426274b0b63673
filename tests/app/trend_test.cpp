// The trend window on a real X display: opened from the main window's View
// menu with real keys, fed by a kalvix-sim process through the main window,
// driven with real clicks and keys.
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include <memory>

#include "app/trend/trend.h"
#include "app/window/command_line.h"
#include "app/window/localisation.h"
#include "window_fixture.h"

namespace kalvix::test {
namespace {

class TrendTest : public WindowTest {
  protected:
    // View > Trend through the menu's mnemonics.
    TrendWindow* openTrendFromTheMenu() {
        EXPECT_TRUE(waitFor([this] { return _frame && _frame->IsActive(); }));
        wxUIActionSimulator keys;
        keys.Char('v', wxMOD_ALT);
        // The menu takes a moment to open; its mnemonic then picks the item.
        wxMilliSleep(300);
        keys.Char('t');
        TrendWindow* window = nullptr;
        EXPECT_TRUE(waitFor([&] {
            window = _frame->trend().window();
            return window && window->IsShownOnScreen() && window->plot()->drawn().serial > 0;
        })) << "View > Trend opened no window";
        return window;
    }
    // View > Trend on a panel connected to the simulator through the dialog.
    TrendWindow* openConnectedTrend() {
        startSim();
        openWindow();
        connectThroughTheDialog();
        return openTrendFromTheMenu();
    }
    const TrendHistory& history() const { return _frame->trend().history(); }
    // Until the history holds a value of every unit and the plot draws them.
    bool waitForValuesDrawn(TrendWindow* trend) {
        TrendPlot* plot = trend->plot();
        return waitFor([&] {
            return history().series("1TA", 20) && plot->drawn().newest &&
                   plot->drawn().points >= 20;
        });
    }
    bool waitForDrawing(TrendPlot* plot) {
        const std::uint64_t seen = plot->drawn().serial;
        plot->Refresh();
        return waitFor([&] { return plot->drawn().serial > seen; });
    }
};

// Each behaviour of the window in a test of its own, so that one that fails
// does not hide the others.

TEST_F(TrendTest, OpensOnTheLaserCurrentWithALineForEveryUnit) {
    TrendWindow* trend = openConnectedTrend();
    ASSERT_NE(trend, nullptr);
    EXPECT_EQ(trend->plot()->settings().quantity.command, "LCA");
    EXPECT_EQ(trend->plot()->drawn().legend.size(), 20u);
}

TEST_F(TrendTest, ValuesFromTheBusReachTheHistoryAndTheDrawing) {
    TrendWindow* trend = openConnectedTrend();
    ASSERT_NE(trend, nullptr);
    ASSERT_TRUE(waitForValuesDrawn(trend)) << "no values drawn";
    TrendPlot* plot = trend->plot();
    const double lca = history().series("LCA", 3)->back().value / 1000.0;
    EXPECT_LE(plot->drawn().low, lca);
    EXPECT_GE(plot->drawn().high, lca);
}

TEST_F(TrendTest, SpaceOnTheChannelListTakesItsLineOffTheLegend) {
    TrendWindow* trend = openConnectedTrend();
    ASSERT_NE(trend, nullptr);
    ASSERT_TRUE(waitForValuesDrawn(trend)) << "no values drawn";
    TrendPlot* plot = trend->plot();
    ASSERT_TRUE(focus(trend->channelList())) << describeFocus();
    ASSERT_TRUE(pressKey(trend->channelList(), WXK_SPACE)) << describeFocus();
    ASSERT_TRUE(waitFor([&] { return !trend->channelList()->IsChecked(0); }));
    ASSERT_TRUE(waitForDrawing(plot));
    const std::vector<int> legend = plot->drawn().legend;
    ASSERT_EQ(legend.size(), 19u);
    EXPECT_EQ(legend.front(), 2);
}

TEST_F(TrendTest, TheArrowKeyOnTheChoicePlotsTheNextCommand) {
    TrendWindow* trend = openConnectedTrend();
    ASSERT_NE(trend, nullptr);
    ASSERT_TRUE(waitForValuesDrawn(trend)) << "no values drawn";
    TrendPlot* plot = trend->plot();
    // The next command after the laser current is the laser temperature.
    ASSERT_TRUE(focus(trend->commandChoice())) << describeFocus();
    ASSERT_TRUE(pressKey(trend->commandChoice(), WXK_DOWN)) << describeFocus();
    ASSERT_TRUE(waitFor([&] { return plot->settings().quantity.command == "1TA"; }))
        << plot->settings().quantity.command;
    ASSERT_TRUE(waitForDrawing(plot));
    const double temperature = history().series("1TA", 5)->back().value;
    EXPECT_LE(plot->drawn().low, temperature);
    EXPECT_GE(plot->drawn().high, temperature);
}

TEST_F(TrendTest, EachSpanButtonSetsTheTimeSpan) {
    TrendWindow* trend = openConnectedTrend();
    ASSERT_NE(trend, nullptr);
    ASSERT_TRUE(waitForValuesDrawn(trend)) << "no values drawn";
    TrendPlot* plot = trend->plot();
    for (std::size_t i : {1u, 2u, 0u}) {
        click(trend->spanButton(i));
        EXPECT_TRUE(waitFor([&] {
            return plot->drawn().t1 - plot->drawn().t0 == TrendWindow::SPANS[i];
        })) << "span "
            << i << ": " << plot->drawn().t1 - plot->drawn().t0;
    }
}

TEST_F(TrendTest, PauseHoldsThePictureWhileTheHistoryGrowsAndGoingOnShowsTheNewerValues) {
    TrendWindow* trend = openConnectedTrend();
    ASSERT_NE(trend, nullptr);
    ASSERT_TRUE(waitForValuesDrawn(trend)) << "no values drawn";
    TrendPlot* plot = trend->plot();
    // The picture holds, however often it is redrawn.
    click(trend->pauseButton());
    ASSERT_TRUE(trend->pauseButton()->GetValue());
    ASSERT_TRUE(waitForDrawing(plot));
    const TrendDrawn held = plot->drawn();
    ASSERT_TRUE(held.newest);
    ASSERT_TRUE(
        waitFor([&] { return history().series("1TA", 5)->back().time > *held.newest; }, 20000))
        << "the history stopped growing";
    ASSERT_TRUE(waitForDrawing(plot));
    EXPECT_EQ(plot->drawn().t1, held.t1);
    EXPECT_EQ(plot->drawn().newest, held.newest);
    EXPECT_EQ(plot->drawn().points, held.points);

    // Going on again follows the clock and shows the newer values.
    click(trend->pauseButton());
    ASSERT_TRUE(waitFor([&] { return plot->drawn().newest > held.newest; }));
    EXPECT_GT(plot->drawn().t1, held.t1);
}

TEST_F(TrendTest, AQuantityIsPlottedInTheGridsUnit) {
    // A history filled by hand: the laser current in mA on the wire, in A on
    // the plot, as in the grid.
    auto history = std::make_shared<TrendHistory>(std::vector<std::string>{"LCA"}, 20);
    const double now = wxGetUTCTimeMillis().ToDouble() / 1000.0;
    for (int i = 0; i < 30; ++i) {
        history->add("LCA", 3, {now - 30 + i, 1500.0});
        history->add("LCA", 4, {now - 30 + i, 1000.0 + 10 * i});
    }
    auto* plot = new TrendPlot(testPanel(), history);
    plot->SetSize(testPanel()->FromDIP(wxSize(600, 400)));
    PlottedQuantity current;
    for (const PlottedQuantity& quantity : plottedQuantities())
        if (quantity.command == "LCA") current = quantity;
    EXPECT_EQ(current.factor, 1000.0);
    plot->setSettings({current, {3, 4}, 60.0});
    plot->setEnd(now);
    ASSERT_TRUE(waitForDrawing(plot));
    EXPECT_LE(plot->drawn().low, 1.0);
    EXPECT_GE(plot->drawn().high, 1.5);
    EXPECT_LT(plot->drawn().high, 2.0);
    EXPECT_EQ(plot->drawn().legend, (std::vector<int>{3, 4}));
    EXPECT_EQ(plot->drawn().points, 60u);
    plot->Destroy();
}

TEST_F(TrendTest, GermanShowsTheTrendWindowInGerman) {
    struct GermanScope {
        GermanScope() { init_gettext("de", KALVIX_LOCALE_DIR); }
        ~GermanScope() { init_gettext(std::nullopt, KALVIX_LOCALE_DIR); }
    } german;
    openWindow();
    EXPECT_NE(_frame->viewMenu()->FindItem("Verlauf"), wxNOT_FOUND);
    TrendWindow* trend = _frame->trend().open(_frame);
    EXPECT_EQ(trend->GetTitle(), "Verlauf");
    EXPECT_EQ(trend->pauseButton()->GetLabel(), "Anhalten");
    EXPECT_EQ(trend->spanButton(1)->GetLabel(), "10 Minuten");
    EXPECT_EQ(trend->channelList()->GetString(2), "Kanal 3");
    EXPECT_EQ(trend->commandChoice()->GetStringSelection(), "Laserstrom (Ist)");
}

}  // namespace
}  // namespace kalvix::test
