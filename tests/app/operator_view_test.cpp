// What an operator sees on the shown window: a focus ring that stands out on
// every control that takes the keyboard, texts that are not cut (labels,
// status fields, menu help, the port dialog) in English and German, scroll
// bars that stay while there is more to see, and a disconnected panel that
// takes no input and shows nothing lit. Real clicks and keys against a
// kalvix-sim; what the screen shows is read back from the X server.
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/tglbtn.h>
#include <wx/tokenzr.h>

#include <filesystem>
#include <memory>

#include "app/session/connection_presenter.h"
#include "app/window/app_style.h"
#include "controls/spinbase.h"
#include "fields/laserbutton.h"
#include "window_fixture.h"

namespace kalvix::test {
namespace {

// Alike on screen, allowing for the theme's shading and antialiasing.
bool looksLike(const wxImage& image, int x, int y, const wxColour& colour) {
    constexpr int tolerance = 48;
    return std::abs(image.GetRed(x, y) - colour.Red()) <= tolerance &&
           std::abs(image.GetGreen(x, y) - colour.Green()) <= tolerance &&
           std::abs(image.GetBlue(x, y) - colour.Blue()) <= tolerance;
}

// Whether the ring's dark band, then its light one, runs inside each edge of
// `image`, looked for from the middle of each edge inwards.
bool ringAlongEachEdge(const wxImage& image) {
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    if (width < 12 || height < 12) return false;
    auto bandsFrom = [&image](int x, int y, int dx, int dy) {
        bool dark = false;
        for (int step = 0; step < 4 * FOCUS_RING_BAND; ++step, x += dx, y += dy) {
            if (looksLike(image, x, y, FOCUS_RING_DARK))
                dark = true;
            else if (dark && looksLike(image, x, y, FOCUS_RING_LIGHT))
                return true;
        }
        return false;
    };
    return bandsFrom(0, height / 2, 1, 0) && bandsFrom(width - 1, height / 2, -1, 0) &&
           bandsFrom(width / 2, 0, 0, 1) && bandsFrom(width / 2, height - 1, 0, -1);
}

// How many pixels of `image` show `colour`.
int pixelsLike(const wxImage& image, const wxColour& colour) {
    int count = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) count += looksLike(image, x, y, colour);
    return count;
}

TEST(FocusRingPalette, OneOfItsBandsStandsOutOnEveryBackgroundItIsDrawnOn) {
    // The measure itself, on colours whose ratio is known.
    EXPECT_DOUBLE_EQ(contrastRatio(*wxBLACK, *wxWHITE), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(LASERBUTTON_ON_BGCOLOR, LASERBUTTON_ON_BGCOLOR), 1.0);
    // The bands against each other: together they read as one ring.
    EXPECT_GE(contrastRatio(FOCUS_RING_DARK, FOCUS_RING_LIGHT), 3.0);
    const struct {
        const char* name;
        wxColour background;
    } backgrounds[] = {
        {"the window", wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)},
        {"a button's face", wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)},
        {"an entry", wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)},
        {"a focused entry", SpinTextCtrl::FOCUSSED_BACKGROUND},
        {"an entry with an edit", SpinTextCtrl::CHANGED_BACKGROUND},
        {"a switch that is on", LASERBUTTON_ON_BGCOLOR},
        {"a switch that is off", LASERBUTTON_OFF_BGCOLOR},
    };
    for (const auto& [name, background] : backgrounds) {
        SCOPED_TRACE(name);
        EXPECT_GE(std::max(contrastRatio(FOCUS_RING_DARK, background),
                           contrastRatio(FOCUS_RING_LIGHT, background)),
                  3.0);
    }
}

class OperatorView : public WindowTest {
  protected:
    const ChannelsLines& grid() const { return *_frame->channelsLines(); }
    wxWindow* widgetOf(const std::string& command, int address) const {
        const DriverField* field = address == 0
                                       ? grid().channels().front()->allChannels()->field(command)
                                       : grid().group(address)->line(command)->getField(address);
        return field->mainWidget().front();
    }
    wxWindow* allChannelsButton(bool on) const {
        return grid().channels().front()->allChannels()->field("L")->mainWidget().at(on ? 1 : 0);
    }
    // Every widget of every field, parts of a spin field included.
    std::vector<wxWindow*> fieldWidgets() const {
        std::vector<wxWindow*> widgets;
        auto add = [&widgets](const DriverField& field) {
            for (wxWindow* widget : field.mainWidget()) {
                widgets.push_back(widget);
                for (wxWindow* part : widget->GetChildren()) widgets.push_back(part);
            }
        };
        for (const auto& group : grid().channels()) {
            for (const std::string& command : group->get_commands())
                for (const DriverField* field : group->line(command)->get_fields()) add(*field);
            if (const AllChannels* all = group->allChannels())
                for (const auto& field : all->fields()) add(*field);
        }
        return widgets;
    }
    // The widgets the toolkit takes input in (as it shows them), or those it does not.
    std::vector<wxWindow*> takingInput(bool taking) const {
        std::vector<wxWindow*> found;
        for (wxWindow* widget : fieldWidgets())
            if (static_cast<bool>(gtk_widget_is_sensitive(widget->GetHandle())) == taking)
                found.push_back(widget);
        return found;
    }
};

TEST_F(OperatorView, AFocusedControlShowsTheRingAllRound) {
    ASSERT_NO_FATAL_FAILURE(openConnectedWindow());
    ASSERT_TRUE(waitForField(ROW_PP, 20, "16"));
    const struct {
        const char* name;
        wxWindow* control;
    } controls[] = {
        {"a toolbar button", _frame->disconnectButton()},
        {"a laser switch", widgetOf("L", 3)},
        {"All Channels' OFF", allChannelsButton(false)},
        {"All Channels' ON", allChannelsButton(true)},
        {"an entry field", textPart(widgetOf("LCT", 3))},
        {"an All Channels entry field", textPart(widgetOf("LCT", 0))},
    };
    for (const auto& [name, control] : controls) {
        SCOPED_TRACE(name);
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(focus(_frame->nullWidget())) << describeFocus();
        waitFor([] { return !wxTheApp->Pending(); }, 1000);
        EXPECT_FALSE(ringAlongEachEdge(screenImage(control))) << "a ring without the focus";
        ASSERT_TRUE(focus(control)) << describeFocus();
        wxWindow* const focused = control;
        EXPECT_TRUE(waitFor([focused] { return ringAlongEachEdge(screenImage(focused)); }, 5000))
            << "no ring on the focused control";
    }
}

TEST_F(OperatorView, ScrollBarsStayWhileThereIsMoreToSee) {
    ASSERT_NO_FATAL_FAILURE(openWindow());
    _frame->SetSize(wxSize(800, 600));
    wxScrolledWindow& body = *grid().scrolledArea();
    ASSERT_TRUE(waitFor([&] {
        return body.GetClientSize().x < body.GetVirtualSize().x &&
               body.GetClientSize().y < body.GetVirtualSize().y;
    }));
    auto* scrolled = GTK_SCROLLED_WINDOW(body.GetHandle());
    ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(scrolled));
    // Bars beside the content, shown without the pointer near them.
    GtkWidget* bars[] = {gtk_scrolled_window_get_vscrollbar(scrolled),
                         gtk_scrolled_window_get_hscrollbar(scrolled)};
    EXPECT_TRUE(waitFor([&] {
        return gtk_widget_get_mapped(bars[0]) && gtk_widget_get_mapped(bars[1]) &&
               body.GetSize().x - body.GetClientSize().x >=
                   gtk_widget_get_allocated_width(bars[0]) &&
               body.GetSize().y - body.GetClientSize().y >=
                   gtk_widget_get_allocated_height(bars[1]);
    })) << "client "
        << body.GetClientSize().x << "x" << body.GetClientSize().y << " of " << body.GetSize().x
        << "x" << body.GetSize().y;
    EXPECT_GT(gtk_widget_get_allocated_width(bars[0]), 0);
    EXPECT_GT(gtk_widget_get_allocated_height(bars[1]), 0);
}

TEST_F(OperatorView, DisconnectedNothingTakesInputOrLooksLitAndReconnectedAllIsBack) {
    startSim();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    // Reconnecting on, so the bus can go while the focus stays in a field.
    _frame->reconnector().menuItem()->Check(true);
    ASSERT_NO_FATAL_FAILURE(connectThroughTheDialog());
    ASSERT_TRUE(waitForField(ROW_PP, 20, "16"));
    ASSERT_TRUE(takingInput(false).empty()) << takingInput(false).size() << " fields take no input";
    EXPECT_GT(pixelsLike(screenImage(allChannelsButton(true)), LASERBUTTON_ON_BGCOLOR), 0);

    // An edit left in one field, and one typed but not applied in another.
    ASSERT_NO_FATAL_FAILURE(typeInto(widgetOf("LMW", 5), "0.2"));
    wxTextCtrl* typing = textPart(widgetOf("LCT", 3));
    click(typing);
    ASSERT_TRUE(waitFor([typing] { return wxWindow::FindFocus() == typing; })) << describeFocus();
    typing->SelectAll();
    ASSERT_TRUE(typeText(typing, "2.5"));
    ASSERT_EQ(typing->GetValue(), "2.5");

    // The bus goes: an unplugged adapter takes its link along.
    std::filesystem::remove(_byIdDir + "/usb-kalvix-sim");
    _sim->vanish();
    ASSERT_TRUE(waitForStatus("Reconnecting...")) << statusText(0);
    EXPECT_TRUE(waitFor([this] { return takingInput(true).empty(); }))
        << takingInput(true).size() << " widgets still take input";
    EXPECT_NE(typing->GetValue(), "2.5") << "the unsent edit stayed";
    EXPECT_TRUE(waitFor([this] {
        return pixelsLike(screenImage(allChannelsButton(true)), LASERBUTTON_ON_BGCOLOR) == 0;
    })) << "All Channels' ON still shows its green";
    for (wxWindow* widget : fieldWidgets()) {
        if (auto* entry = dynamic_cast<wxTextCtrl*>(widget)) {
            EXPECT_FALSE(entry->UseBgCol())
                << "an entry keeps a colour of its own: " << entry->GetValue().utf8_string();
        }
    }

    // Back: every field takes input and shows what the units report.
    startSim();
    ASSERT_TRUE(waitForStatus("Connected", 30000)) << statusText(0);
    EXPECT_TRUE(waitFor([this] { return takingInput(false).empty(); }))
        << takingInput(false).size() << " widgets take no input";
    EXPECT_TRUE(waitForField(ROW_LCT, 3, "0.000")) << fieldText(ROW_LCT, 3);
    EXPECT_TRUE(waitFor([this] {
        return pixelsLike(screenImage(allChannelsButton(true)), LASERBUTTON_ON_BGCOLOR) > 0;
    })) << "All Channels' ON is not green again";
}

// The texts of every language on the smallest window the panel allows.
using TextsFit = InEachLanguage<OperatorView>;

// Every line of `text` within its width and the text within `room` (its
// parent's client area); what is cut otherwise.
std::vector<std::string> cutTexts(const std::vector<wxStaticText*>& texts, int room) {
    std::vector<std::string> cut;
    for (wxStaticText* text : texts) {
        if (!text->IsShown()) continue;
        for (const wxString& line : wxStringTokenize(text->GetLabel(), "\n"))
            if (text->GetTextExtent(line).x > text->GetSize().x)
                cut.push_back(line.utf8_string() + " (wider than its text)");
        if (text->GetRect().GetRight() >= room)
            cut.push_back(text->GetLabel().utf8_string() + " (beyond its pane)");
    }
    return cut;
}

TEST_P(TextsFit, NoTextIsCutAtTheSmallestWindowNorInThePortDialog) {
    startSim();
    ASSERT_NO_FATAL_FAILURE(openWindow());

    // The port dialog: each text whole, before it is cancelled.
    std::vector<std::string> cutInDialog;
    _dialogs.expect({[&cutInDialog](wxDialog* dialog) {
        std::vector<wxStaticText*> texts;
        for (wxWindow* child : dialog->GetChildren())
            if (auto* text = dynamic_cast<wxStaticText*>(child)) texts.push_back(text);
        cutInDialog = cutTexts(texts, dialog->GetClientSize().x);
        if (texts.empty()) cutInDialog.push_back("no texts found");
        pressEscape(dialog);
    }});
    click(_frame->connectButton());
    ASSERT_TRUE(waitFor([this] { return !_dialogs.seen().empty() && _frame->IsActive(); }));
    EXPECT_TRUE(cutInDialog.empty()) << ::testing::PrintToString(cutInDialog);

    _frame->SetSize(wxSize(800, 600));
    ASSERT_TRUE(waitFor([this] { return _frame->GetSize() == wxSize(800, 600); }));
    waitFor([] { return !wxTheApp->Pending(); }, 1000);

    // Each row's label, the bold one included, and its unit, in the frozen pane.
    std::vector<wxStaticText*> labels;
    for (const auto& group : grid().channels())
        for (const std::string& command : group->get_commands())
            for (const LineCell* cell :
                 {&group->line(command)->get_label(), &group->line(command)->get_unit()})
                if (auto* const* text = std::get_if<wxStaticText*>(cell)) labels.push_back(*text);
    const std::vector<std::string> cutLabels =
        cutTexts(labels, grid().labelPane()->GetClientSize().x);
    EXPECT_TRUE(cutLabels.empty()) << ::testing::PrintToString(cutLabels);

    // The connection's state, whichever it says, and every menu item's help.
    wxStatusBar* bar = _frame->statusBar();
    wxRect state;
    ASSERT_TRUE(bar->GetFieldRect(0, state));
    for (const wxString& text : ConnectionPresenter::statusTexts())
        EXPECT_LT(bar->GetTextExtent(text).x, state.width) << text;
    wxRect help;
    ASSERT_GE(_frame->GetStatusBarPane(), 0);
    ASSERT_TRUE(bar->GetFieldRect(_frame->GetStatusBarPane(), help));
    int helpTexts = 0;
    const wxMenuBar* menus = _frame->GetMenuBar();
    for (std::size_t menu = 0; menu < menus->GetMenuCount(); ++menu)
        for (const wxMenuItem* item : menus->GetMenu(menu)->GetMenuItems()) {
            if (item->GetHelp().empty()) continue;
            ++helpTexts;
            EXPECT_LT(bar->GetTextExtent(item->GetHelp()).x, help.width) << item->GetHelp();
        }
    EXPECT_GT(helpTexts, 0) << "no menu help to look at";
}

INSTANTIATE_TEST_SUITE_P(Languages, TextsFit, ::testing::Values("en", "de"));

}  // namespace
}  // namespace kalvix::test
