// Watching the bus, end to end: the window on the X display, connected
// through its port dialog to the in-process simulator, whose units are made
// silent, faulty and brought back while the window polls. Channels whose
// driver is not connected are marked; the bus-health view counts faults.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include <wx/uiaction.h>

#include "app/session/bus_health_view.h"
#include "sim/simulator.h"
#include "window_fixture.h"

namespace kalvix::test {
namespace {

using sim::FaultKind;
using sim::FaultSpec;

// Units at 1 to 19; address 20 stays empty.
class BusWatch : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        _bus = std::make_unique<sim::Simulator>(sim::SimConfig::bus(addresses(1, 19)));
        std::filesystem::create_symlink(_bus->slavePath(), _byIdDir + "/usb-kalvix-sim");
        _bus->setValue(3, "LCA", 1500.0);
        _bus->setValue(4, "LCA", 1234.0);
        openWindow();
        connectThroughTheDialog();
        ASSERT_TRUE(waitFor([this] { return lcaText(4) == "1.234"; })) << lcaText(4);
        ASSERT_TRUE(waitFor([this] { return lcaText(3) == "1.500"; })) << lcaText(3);
    }
    void TearDown() override {
        WindowTest::TearDown();
        _bus.reset();
    }

    static std::vector<int> addresses(int from, int to) {
        std::vector<int> list;
        for (int address = from; address <= to; ++address) list.push_back(address);
        return list;
    }
    const Channels& group(int address) const { return *_frame->channelsLines()->group(address); }
    wxWindow* heading(int address) const { return group(address).heading(address); }
    wxWindow* lcaField(int address) const {
        return group(address).line("LCA")->getField(address)->mainWidget().front();
    }
    std::string lcaText(int address) const { return cellText(lcaField(address)); }
    bool stale(int address) const { return _frame->staleColumns().isStale(address); }
    // Grey heading and dimmed value, or neither.
    void expectMarked(int address, bool marked) const {
        SCOPED_TRACE("channel " + std::to_string(address));
        EXPECT_EQ(stale(address), marked);
        EXPECT_EQ(heading(address)->GetForegroundColour() == StaleColumns::staleColour(), marked);
        EXPECT_EQ(lcaField(address)->GetForegroundColour() == StaleColumns::staleColour(), marked);
    }
    std::string tooltip(int address) const {
        return heading(address)->GetToolTipText().utf8_string();
    }

    std::unique_ptr<sim::Simulator> _bus;
};

TEST_F(BusWatch, ASilentUnitGreysItsColumnAloneKeepsItsValuesAndClearsWhenItAnswers) {
    // Absent at detection: marked from the start; the others are live.
    expectMarked(20, true);
    expectMarked(4, false);
    EXPECT_EQ(tooltip(20), "Not connected\nNo value yet");
    EXPECT_TRUE(waitFor([this] { return tooltip(4).rfind("Last value ", 0) == 0; })) << tooltip(4);

    // Five time-outs in a row and unit 4 is lost.
    _bus->setFault(4, FaultSpec::afterLines(FaultKind::StopAnswering, 0));
    ASSERT_TRUE(waitFor([this] { return stale(4); }, 20000));
    expectMarked(4, true);
    expectMarked(3, false);
    expectMarked(5, false);
    EXPECT_EQ(lcaText(4), "1.234") << "the last value stays";
    // Polling goes on around the lost unit.
    _bus->setValue(3, "LCA", 1600.0);
    EXPECT_TRUE(waitFor([this] { return lcaText(3) == "1.600"; })) << lcaText(3);
    EXPECT_TRUE(waitFor([this] { return tooltip(4).rfind("Not connected\nLast value ", 0) == 0; }))
        << tooltip(4);

    // Answering again: found by a probe, polled again, the mark gone.
    _bus->setValue(4, "LCA", 2000.0);
    _bus->clearFaults(4);
    ASSERT_TRUE(waitFor([this] { return !stale(4); }, 20000));
    expectMarked(4, false);
    EXPECT_TRUE(waitFor([this] { return lcaText(4) == "2.000"; })) << lcaText(4);
}

TEST_F(BusWatch, AVanishedBusLeavesEveryColumnMarkedWithItsValues) {
    _bus->setFault(4, FaultSpec::afterLines(FaultKind::Vanish, 0));
    ASSERT_TRUE(waitForStatus("Disconnected"));
    for (int address : {1, 3, 4, 19}) expectMarked(address, true);
    EXPECT_EQ(lcaText(3), "1.500");
    EXPECT_EQ(lcaText(4), "1.234");
}

// The operator's own Disconnect greys every column while the grid is
// disabled; the next Connect's values take the grey away again, from the
// first pass on, and leave every widget in the colour it had before.
TEST_F(BusWatch, DisconnectThenConnectClearsTheGreyWithinTwoPasses) {
    // What each column's heading and widgets look like while live.
    auto colours = [this](int address) {
        std::vector<wxColour> seen{heading(address)->GetForegroundColour()};
        for (wxWindow* widget : group(address).columnWidgets(address))
            seen.push_back(widget->GetForegroundColour());
        return seen;
    };
    const std::vector<int> live = addresses(1, 19);
    std::map<int, std::vector<wxColour>> before;
    for (int address : live) before[address] = colours(address);

    click(_frame->disconnectButton());
    ASSERT_TRUE(waitForStatus("Disconnected"));
    for (int address : {1, 4, 19}) expectMarked(address, true);

    // A pass ends with the last unit's values.
    int passes = 0;
    auto countPasses = [&passes](MeasurementEvent& event) {
        event.Skip();
        if (const auto* batch = std::get_if<MeasurementBatch>(&event.measurement()))
            for (const std::optional<Measurement>& value : *batch)
                if (value && value->address == 19 && value->command == "LMDIC") ++passes;
    };
    _frame->Bind(wxMEASUREMENT_EVENT, countPasses);
    connectThroughTheDialog();
    waitFor([&] {
        return passes >= 2 || std::none_of(live.begin(), live.end(), [this](int address) {
                   return stale(address) ||
                          heading(address)->GetForegroundColour() == StaleColumns::staleColour();
               });
    });
    _frame->Unbind(wxMEASUREMENT_EVENT, countPasses);
    EXPECT_LE(passes, 2);
    for (int address : live) {
        expectMarked(address, false);
        EXPECT_EQ(colours(address), before[address]) << "channel " << address;
    }
    expectMarked(20, true);
    EXPECT_TRUE(waitFor([this] { return tooltip(4).rfind("Last value ", 0) == 0; })) << tooltip(4);
}

TEST_F(BusWatch, TheHealthViewFromTheMenuCountsUnitFoursChecksumsInRowFourAlone) {
    ASSERT_TRUE(waitFor([this] { return _frame->IsActive(); }));
    wxUIActionSimulator input;
    input.Char('v', wxMOD_ALT);
    input.Char('b');
    ASSERT_TRUE(waitFor([this] { return BusHealthView::find(_frame) != nullptr; }))
        << "View > Bus health opened nothing";
    BusHealthView* view = BusHealthView::find(_frame);
    ASSERT_TRUE(waitFor([view] { return view->IsShownOnScreen(); }));
    wxListCtrl* table = view->table();
    ASSERT_EQ(table->GetItemCount(), 20);
    auto cell = [table](int address, int column) {
        return table->GetItemText(address - 1, column).utf8_string();
    };
    auto number = [&](int address, int column) { return std::stoull(cell(address, column)); };
    EXPECT_EQ(cell(4, BusHealthView::DETECTED), "yes");
    EXPECT_EQ(cell(4, BusHealthView::HEALTH), "healthy");
    EXPECT_EQ(cell(20, BusHealthView::DETECTED), "no");
    EXPECT_TRUE(waitFor([&] { return number(4, BusHealthView::EXCHANGES) > 0; }));
    EXPECT_NE(cell(4, BusHealthView::MEDIAN).find('.'), std::string::npos)
        << cell(4, BusHealthView::MEDIAN);

    // Every reply of unit 4 with a wrong checksum: its row counts them, live.
    _bus->setFault(4, FaultSpec::byRate(FaultKind::WrongChecksum, 1.0));
    ASSERT_TRUE(waitFor([&] { return number(4, BusHealthView::CHECKSUMS) >= 2; }));
    const auto seen = number(4, BusHealthView::CHECKSUMS);
    EXPECT_TRUE(waitFor([&] { return number(4, BusHealthView::CHECKSUMS) > seen; }))
        << "the count does not rise";
    for (int address : {3, 5, 19}) {
        EXPECT_EQ(cell(address, BusHealthView::CHECKSUMS), "0") << "row " << address;
        EXPECT_EQ(cell(address, BusHealthView::TIMEOUTS), "0") << "row " << address;
    }
    EXPECT_EQ(cell(4, BusHealthView::HEALTH), "healthy") << "a checksum costs no health";

    // Reset with a real click: the counters start again from nothing.
    _bus->clearFaults(4);
    view->Raise();
    ASSERT_TRUE(waitFor([view] { return view->IsActive(); }));
    click(view->resetButton());
    EXPECT_TRUE(waitFor([&] { return cell(4, BusHealthView::CHECKSUMS) == "0"; }))
        << cell(4, BusHealthView::CHECKSUMS);

    // One view only: the menu raises the open one.
    _frame->Raise();
    ASSERT_TRUE(waitFor([this] { return _frame->IsActive(); }));
    input.Char('v', wxMOD_ALT);
    input.Char('b');
    EXPECT_TRUE(waitFor([view] { return view->IsActive(); }));
    int views = 0;
    for (wxWindow* child : _frame->GetChildren())
        views += dynamic_cast<BusHealthView*>(child) != nullptr;
    EXPECT_EQ(views, 1);
}

}  // namespace
}  // namespace kalvix::test
