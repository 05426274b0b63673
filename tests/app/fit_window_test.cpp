// The main window on whatever screen it gets: it opens within the work area,
// can be made small, scrolls its grid with the row labels and headings in
// view, brings a field the keyboard reaches into view, and comes back where
// the operator left it. CTest runs these on the default display and again on
// a 1366x768 one.
#include <wx/app.h>
#include <wx/config.h>
#include <wx/display.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <string>

#include "app/window/placement.h"
#include "window_fixture.h"

namespace kalvix::test {
namespace {

wxRect workArea(wxWindow* window) {
    const int display = wxDisplay::GetFromWindow(window);
    return wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
}

// `inner` lies wholly in `outer`; says where both are otherwise.
::testing::AssertionResult inside(const wxRect& inner, const wxRect& outer) {
    if (outer.Contains(inner)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << inner.x << "," << inner.y << " " << inner.width << "x" << inner.height
           << ") is not inside (" << outer.x << "," << outer.y << " " << outer.width << "x"
           << outer.height << ")";
}

class Fit : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Each test starts without a kept place.
        wxConfigBase::Get()->DeleteGroup("/MainWindow");
    }

    ChannelsLines& grid() const { return *_frame->channelsLines(); }
    wxScrolledWindow& body() const { return *grid().scrolledArea(); }
    const Channels& group(int g) const { return *grid().channels().at(g); }
    wxWindow* field(int address, const std::string& command) const {
        return grid().group(address)->line(command)->getField(address)->mainWidget().front();
    }
    wxWindow* label(int g, const std::string& command) const {
        return std::get<wxStaticText*>(group(g).line(command)->get_label());
    }

    // Visible: shown, inside the frame's client area, inside the area its pane
    // shows (so nothing else of the window covers it), and not under the
    // status bar.
    ::testing::AssertionResult visible(wxWindow* window, wxWindow* pane) const {
        if (!window->IsShownOnScreen())
            return ::testing::AssertionFailure() << window->GetLabel() << " is hidden";
        const wxRect rect = window->GetScreenRect();
        if (auto result = inside(rect, screenClientRect(_frame)); !result) return result;
        if (auto result = inside(rect, screenClientRect(pane)); !result) return result;
        if (rect.Intersects(_frame->statusBar()->GetScreenRect()))
            return ::testing::AssertionFailure() << "under the status bar";
        return ::testing::AssertionSuccess();
    }

    // The heading of `address` the operator sees: in the heading pane while
    // its group's headings are there, else in the body above the group's rows.
    wxWindow* shownHeading(int address) const {
        const int g = address <= 10 ? 0 : 1;
        return grid().headingGroup() == static_cast<std::size_t>(g)
                   ? group(g).frozenHeading(address)
                   : group(g).heading(address);
    }
    ::testing::AssertionResult headingVisible(int address) const {
        const int g = address <= 10 ? 0 : 1;
        return visible(shownHeading(address), grid().headingGroup() == static_cast<std::size_t>(g)
                                                  ? grid().headingPane()
                                                  : &body());
    }

    // Each row's label is level with its fields, and each heading ends where
    // its column's fields end, wherever the view stands.
    void expectPanesAlignedFor(int address, const std::string& command) const {
        const int g = address <= 10 ? 0 : 1;
        // The toolkit moves the windows on screen when it next lays out.
        waitFor([&] {
            const wxRect fieldRect = field(address, command)->GetScreenRect();
            const wxRect labelRect = label(g, command)->GetScreenRect();
            return std::abs(labelRect.GetBottom() + labelRect.y - fieldRect.GetBottom() -
                            fieldRect.y) <= 2 &&
                   std::abs(shownHeading(address)->GetScreenRect().GetRight() -
                            fieldRect.GetRight()) <= 1;
        });
        const wxRect fieldRect = field(address, command)->GetScreenRect();
        const wxRect labelRect = label(g, command)->GetScreenRect();
        EXPECT_NEAR(labelRect.y + labelRect.height / 2, fieldRect.y + fieldRect.height / 2, 1)
            << command << "@" << address;
        const wxRect heading = shownHeading(address)->GetScreenRect();
        EXPECT_NEAR(heading.GetRight(), fieldRect.GetRight(), 1) << "heading of " << address;
        EXPECT_TRUE(visible(label(g, command), grid().labelPane()));
        EXPECT_TRUE(headingVisible(address));
    }
};

TEST_F(Fit, TheWindowOpensWithinTheWorkAreaAndCanBeMadeSmall) {
    openWindow();
    const wxRect area = workArea(_frame);
    EXPECT_TRUE(inside(_frame->GetScreenRect(), area));
    // The toolbar row and the status bar are on screen.
    EXPECT_TRUE(inside(_frame->connectButton()->GetScreenRect(), area));
    EXPECT_TRUE(inside(_frame->statusBar()->GetScreenRect(), area));
    // What the work area cannot show, the grid scrolls to.
    const wxSize full = grid().fullSize();
    const wxSize shown = body().GetClientSize();
    const wxSize range = body().GetVirtualSize();
    EXPECT_GE(range.x, full.x - grid().labelPane()->GetSize().x);
    EXPECT_GE(range.y, full.y - grid().headingPane()->GetSize().y);
    EXPECT_TRUE(range.x > shown.x || range.y > shown.y || inside(_frame->GetScreenRect(), area))
        << "the grid neither fits nor scrolls";

    const wxSize minimum = _frame->GetMinSize();
    EXPECT_LE(minimum.x, 800);
    EXPECT_LE(minimum.y, 600);
    _frame->SetSize(800, 600);
    ASSERT_TRUE(waitFor([this] { return _frame->GetSize() == wxSize(800, 600); }))
        << _frame->GetSize().x << "x" << _frame->GetSize().y;
    ASSERT_TRUE(waitFor([this] { return body().GetClientSize().y < body().GetVirtualSize().y; }));
    EXPECT_TRUE(visible(_frame->connectButton(), _frame));
    EXPECT_TRUE(waitFor([this] {
        return inside(_frame->statusBar()->GetScreenRect(), _frame->GetScreenRect());
    })) << inside(_frame->statusBar()->GetScreenRect(), _frame->GetScreenRect()).message();
    EXPECT_TRUE(visible(label(0, "LCA"), grid().labelPane()));
    EXPECT_TRUE(headingVisible(1));
}

TEST_F(Fit, TabToChannelTwentysPulseCountBringsItIntoViewWithItsLabelAndHeading) {
    startSim();
    openWindow();
    connectThroughTheDialog();
    wxWindow* const from = textPart(field(19, "LMDIC"));
    wxWindow* const to = textPart(field(20, "LMDIC"));
    ASSERT_TRUE(focus(from)) << describeFocus();
    // On a small screen the focus scrolled to channel 19 and left channel 20
    // beyond the view's edge; on any screen, the view goes back to the top left.
    body().Scroll(0, 0);
    ASSERT_TRUE(waitFor([&] { return !screenClientRect(&body()).Contains(to->GetScreenRect()); }))
        << "the screen shows the whole grid; nothing to scroll to";

    ASSERT_TRUE(pressKey(to, WXK_TAB)) << describeFocus();
    ASSERT_EQ(wxWindow::FindFocus(), to) << describeFocus();
    ASSERT_TRUE(waitFor([&] { return visible(to, &body()); })) << visible(to, &body()).message();
    expectPanesAlignedFor(20, "LMDIC");
    // Over the second group's rows the pane shows their headings.
    if (grid().headingGroup() == 1) {
        EXPECT_FALSE(group(0).heading(10)->IsShownOnScreen());
    }

    // Shift+Tab goes back, and the focus stays in view.
    ASSERT_TRUE(pressKey(from, WXK_TAB, wxMOD_SHIFT)) << describeFocus();
    EXPECT_TRUE(waitFor([&] { return visible(from, &body()); }));
}

TEST_F(Fit, TheLabelsAndHeadingsFollowEveryScrollOfTheGrid) {
    openWindow();
    int stepX = 0;
    int stepY = 0;
    body().GetScrollPixelsPerUnit(&stepX, &stepY);
    const wxSize range = body().GetVirtualSize();
    // Corners of the range and the top of the second group, by the program
    // and by the real mouse wheel.
    const int secondGroupTop =
        group(1).channelSizer()->GetPosition().y - body().GetSizer()->GetPosition().y + stepY;
    const struct {
        int x, y;  // in pixels
        int address;
        const char* command;
    } views[] = {
        {0, 0, 1, "L"},
        {range.x, 0, 10, "L"},
        {0, secondGroupTop, 11, "L"},
        {range.x, range.y, 20, "LMDIC"},
        {0, range.y, 11, "LMDIC"},
    };
    for (const auto& view : views) {
        SCOPED_TRACE(std::string(view.command) + "@" + std::to_string(view.address));
        body().Scroll(view.x / stepX, view.y / stepY);
        waitFor([] { return !wxTheApp->Pending(); }, 2000);
        // The pane shows the second group's headings once its own are above the view.
        const int top = body().GetViewStart().y * stepY;
        EXPECT_EQ(grid().headingGroup(), top > secondGroupTop - stepY ? 1u : 0u) << top;
        if (!screenClientRect(&body()).Contains(field(view.address, view.command)->GetScreenRect()))
            continue;  // the window is too small for this view; the others show it
        expectPanesAlignedFor(view.address, view.command);
    }
}

TEST_F(Fit, EveryNumberSaysItsUnitBesideItsLabelWhereverTheGridIsScrolled) {
    openWindow();
    int stepX = 0;
    int stepY = 0;
    body().GetScrollPixelsPerUnit(&stepX, &stepY);
    const wxSize range = body().GetVirtualSize();
    for (int g = 0; g < 2; ++g) {
        // The group's last channel: the one farthest from the labels.
        const int address = g == 0 ? 10 : 20;
        for (const std::string& command : group(g).get_commands()) {
            auto* const* unit = std::get_if<wxStaticText*>(&group(g).line(command)->get_unit());
            if (!unit) continue;
            SCOPED_TRACE(command + "@" + std::to_string(address));
            // The row in view, scrolled as far right as the grid goes.
            wxWindow* value = field(address, command);
            const int y = body().CalcUnscrolledPosition(value->GetPosition()).y;
            body().Scroll(range.x / stepX, std::max(0, y - body().GetClientSize().y / 2) / stepY);
            waitFor([&] {
                return visible(value, &body()) && visible(*unit, grid().labelPane()) &&
                       std::abs((*unit)->GetScreenRect().GetBottom() + (*unit)->GetScreenRect().y -
                                value->GetScreenRect().GetBottom() - value->GetScreenRect().y) <= 2;
            });
            EXPECT_TRUE(visible(value, &body()));
            EXPECT_TRUE(visible(*unit, grid().labelPane()));
            EXPECT_GE((*unit)->GetSize().x, (*unit)->GetTextExtent((*unit)->GetLabel()).x);
            const wxRect unitRect = (*unit)->GetScreenRect();
            const wxRect valueRect = value->GetScreenRect();
            EXPECT_NEAR(unitRect.y + unitRect.height / 2, valueRect.y + valueRect.height / 2, 1);
            // Right of the row's label, not over it.
            EXPECT_GT(unitRect.x, label(g, command)->GetScreenRect().GetRight());
        }
    }
}

TEST_F(Fit, TheWindowComesBackWhereItWasLeftAndNeverOffTheScreen) {
    openWindow();
    const wxRect area = workArea(_frame);
    const wxRect left(area.x + 40, area.y + 30, 820, 620);
    _frame->SetSize(left);
    ASSERT_TRUE(waitFor([&] { return _frame->GetSize() == left.GetSize(); }));
    // The operator closes the window: its place is kept.
    _frame->Close();
    ASSERT_TRUE(waitFor([this] { return !_frame; }));
    const std::optional<Placement> kept = readPlacement(*wxConfigBase::Get(), "/MainWindow");
    ASSERT_TRUE(kept);
    EXPECT_LE(kept->rect.width, left.width);  // the client area, without the frame
    EXPECT_LE(kept->rect.height, left.height);
    EXPECT_FALSE(kept->maximized);

    openWindow();
    // The window manager may take a moment, on a busy machine, to settle the
    // frame around the client area it was given.
    waitFor([&] {
        return _frame->GetClientSize() == kept->rect.GetSize() &&
               _frame->GetSize() == left.GetSize();
    });
    EXPECT_EQ(_frame->GetClientSize(), kept->rect.GetSize());
    EXPECT_EQ(_frame->GetSize(), left.GetSize());
    EXPECT_NEAR(_frame->GetPosition().x, kept->rect.x, 2);
    EXPECT_NEAR(_frame->GetPosition().y, kept->rect.y, 2);
    _frame->Destroy();
    ASSERT_TRUE(waitFor([this] { return !_frame; }));

    // A place on a display that has gone, or larger than the screen, comes
    // back within the work area.
    const wxRect gone[] = {
        {area.GetRight() + 2000, area.y + 100, 900, 650},
        {-3000, -2000, 900, 650},
        {area.x, area.y, area.width + 500, area.height + 400},
    };
    for (const wxRect& place : gone) {
        writePlacement(*wxConfigBase::Get(), "/MainWindow", Placement{place, false});
        openWindow();
        EXPECT_TRUE(inside(_frame->GetScreenRect(), area));
        EXPECT_TRUE(visible(_frame->connectButton(), _frame));
        _frame->Destroy();
        ASSERT_TRUE(waitFor([this] { return !_frame; }));
    }

    // Maximised it opens maximised, and keeps its earlier size for later.
    writePlacement(*wxConfigBase::Get(), "/MainWindow", Placement{left, true});
    openWindow();
    EXPECT_TRUE(waitFor([this] { return _frame->IsMaximized(); }));
    _frame->Close();
    ASSERT_TRUE(waitFor([this] { return !_frame; }));
    const std::optional<Placement> again = readPlacement(*wxConfigBase::Get(), "/MainWindow");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->maximized);
    EXPECT_EQ(again->rect, left);
}

TEST(Placement, ARectangleIsClampedIntoTheWorkArea) {
    const wxRect area(0, 30, 1366, 738);
    const struct {
        wxRect wanted;
        wxRect expected;
    } cases[] = {
        {{100, 100, 800, 600}, {100, 100, 800, 600}},   // already inside
        {{3000, 100, 800, 600}, {566, 100, 800, 600}},  // right of it
        {{-500, -500, 800, 600}, {0, 30, 800, 600}},    // above and left
        {{10, 10, 1741, 1415}, {0, 30, 1366, 738}},     // larger than the area
        {{900, 500, 800, 600}, {566, 168, 800, 600}},   // over the bottom right
    };
    for (const auto& c : cases) EXPECT_EQ(clampInto(c.wanted, area), c.expected);
}

TEST(Placement, AViewOpensBesideItsWindowOrBelowItsToolbar) {
    const wxRect area(0, 30, 1920, 1050);
    const wxSize view(720, 320);
    const struct {
        const char* what;
        wxRect owner;
        wxPoint expected;
    } cases[] = {
        {"room on the right", {100, 100, 1000, 800}, {1100, 100}},
        {"room on the left only", {800, 100, 1000, 800}, {80, 100}},
        // 90 pixels of title, menu and toolbar stay clear.
        {"no room beside it", {0, 30, 1920, 1050}, {1200, 120}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(besidePosition(c.owner, view, area, 90), c.expected) << c.what;
}

}  // namespace
}  // namespace kalvix::test
