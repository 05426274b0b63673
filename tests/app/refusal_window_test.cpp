// A refused value, against a kalvix-sim process: beyond a limit (a channel's
// field, All Channels) or not taken by the unit, its field snaps back to what
// the unit reports but keeps a mark on the screen, with the reason as its
// tooltip and accessible description, through later passes and other fields'
// edits, until the field itself is edited again.
#include <atk/atk.h>
#include <gtk/gtk.h>
#include <wx/image.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "fields/refusal_mark.h"
#include "formats/limits.h"
#include "support/sim_limits.h"
#include "window_fixture.h"

namespace kalvix::test {
namespace {

const char* const REFUSED_3 =
    "Channel 3: Laser Current Target 2.500 A is above the limit 2.000 A; nothing sent";
const char* const REFUSED_7 =
    "Channel 7: Laser Current Target 2.500 A is above the limit 1.500 A; nothing sent";

// What the screen shows of `part` of `window` now, read from the X server
// each time (a screen DC may hand back what it read before).
wxImage onScreen(wxWindow* window, const wxRect& part) {
    const wxPoint at = window->ClientToScreen(part.GetPosition());
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), at.x, at.y,
                                                   part.width, part.height);
    if (!pixbuf) return wxImage();
    wxImage image(part.width, part.height);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width; ++x) {
            const guchar* pixel = pixels + y * stride + x * channels;
            image.SetRGB(x, y, pixel[0], pixel[1], pixel[2]);
        }
    g_object_unref(pixbuf);
    return image;
}

// How many pixels of `window` the screen shows in `colour` (give or take a
// little for the toolkit's blending).
int pixelsOf(wxWindow* window, const wxColour& colour) {
    const wxImage image = onScreen(window, wxRect(wxPoint(0, 0), window->GetSize()));
    int count = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            count += std::abs(image.GetRed(x, y) - colour.Red()) <= 12 &&
                     std::abs(image.GetGreen(x, y) - colour.Green()) <= 12 &&
                     std::abs(image.GetBlue(x, y) - colour.Blue()) <= 12;
    return count;
}

// The colour the screen shows at `point` of `window` (client coordinates).
wxColour shownColour(wxWindow* window, const wxPoint& point) {
    const wxImage image = onScreen(window, wxRect(point, wxSize(1, 1)));
    if (!image.IsOk()) return wxColour();
    return wxColour(image.GetRed(0, 0), image.GetGreen(0, 0), image.GetBlue(0, 0));
}

// The contrast ratio of two colours as the accessibility guidelines define it.
double contrast(const wxColour& one, const wxColour& other) {
    const auto luminance = [](const wxColour& colour) {
        const auto linear = [](int channel) {
            const double c = channel / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(colour.Red()) + 0.7152 * linear(colour.Green()) +
               0.0722 * linear(colour.Blue());
    };
    const double a = luminance(one) + 0.05;
    const double b = luminance(other) + 0.05;
    return std::max(a, b) / std::min(a, b);
}

// What a screen reader reads after the window's name.
std::string accessibleDescription(wxWindow* window) {
    AtkObject* accessible = gtk_widget_get_accessible(window->GetHandle());
    const char* description = accessible ? atk_object_get_description(accessible) : nullptr;
    return description ? description : "";
}

class Refusals : public WindowTest {
  protected:
    void connectUnderLimits(std::vector<std::string> simArgs = {"--addresses", "1-20"}) {
        startSim(std::move(simArgs));
        openWindow();
        _frame->setLimits(Limits::parse(SIM_LIMITS, "limits.conf"));
        connectThroughTheDialog();
        ASSERT_TRUE(waitForField(ROW_LCT, 7, "0.000")) << fieldText(ROW_LCT, 7);
    }
    DriverField* gridField(int address, const std::string& command) const {
        const ChannelsLines& grid = *_frame->channelsLines();
        if (address == 0) return grid.channels().front()->allChannels()->field(command);
        return grid.group(address)->line(command)->getField(address);
    }
    // The field is marked with `reason` where the operator and a screen
    // reader look: on the screen, in its tooltip and its description.
    void expectMarked(DriverField* refused, wxWindow* shown, const std::string& reason,
                      const std::vector<wxColour>& rings) {
        EXPECT_EQ(refused->refusal().utf8_string(), reason);
        EXPECT_EQ(shown->GetToolTipText().utf8_string(), reason);
        EXPECT_EQ(accessibleDescription(shown), reason);
        for (const wxColour& ring : rings)
            EXPECT_TRUE(waitFor([&] { return pixelsOf(shown, ring) > 2 * shown->GetSize().y; }))
                << "no ring in " << ring.GetAsString().utf8_string();
    }
    void expectUnmarked(DriverField* field, wxWindow* shown) {
        EXPECT_TRUE(field->refusal().empty()) << field->refusal().utf8_string();
        EXPECT_TRUE(shown->GetToolTipText().empty()) << shown->GetToolTipText().utf8_string();
        EXPECT_EQ(accessibleDescription(shown), "");
        EXPECT_TRUE(waitFor([&] { return pixelsOf(shown, REFUSED_ENTRY_RING) == 0; }))
            << "a ring is left";
    }
};

TEST_F(Refusals, ARefusedValueKeepsItsMarkUntilTheFieldIsEditedAgain) {
    ASSERT_NO_FATAL_FAILURE(connectUnderLimits());
    struct Case {
        const char* what;
        int address;  // 0: All Channels
        std::string reason;
        const char* shownAfter;  // what the field snaps back to
        // Another field's edit meanwhile: typed into channel 5, its line, shown.
        const char* other[3];
    };
    const Case cases[] = {
        {"a channel", 3, REFUSED_3, "0.000", {"0.25", "05LCT250\r", "0.250"}},
        {"All Channels, over two units' limits", 0, std::string(REFUSED_3) + "\n" + REFUSED_7,
         "", {"0.5", "05LCT500\r", "0.500"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wxWindow* spin = c.address ? field(ROW_LCT, c.address) : cell(0, ROW_LCT, ALL_CHANNELS);
        wxTextCtrl* text = textPart(spin);
        ASSERT_NE(text, nullptr);
        DriverField* refused = gridField(c.address, "LCT");
        ASSERT_NE(refused, nullptr);
        typeInto(spin, "2.5");
        ASSERT_TRUE(waitFor([&] { return !refused->refusal().empty(); }));
        EXPECT_TRUE(waitFor([&] { return cellText(spin) == c.shownAfter; })) << cellText(spin);
        expectMarked(refused, text, c.reason, {REFUSED_ENTRY_RING});

        // The mark stands out from an unmarked field: 3:1 at least.
        wxTextCtrl* plain = textPart(field(ROW_LCT, 5));
        const wxColour background = shownColour(plain, wxPoint(4, plain->GetSize().y / 2));
        EXPECT_GE(contrast(REFUSED_ENTRY_RING, background), 3.0)
            << background.GetAsString().utf8_string();
        EXPECT_EQ(pixelsOf(plain, REFUSED_ENTRY_RING), 0);

        // Another field's edit and the passes after it leave the mark.
        typeInto(field(ROW_LCT, 5), c.other[0]);
        ASSERT_TRUE(_sim->waitForReceived(c.other[1]));
        ASSERT_TRUE(waitForField(ROW_LCT, 5, c.other[2]));
        expectMarked(refused, text, c.reason, {REFUSED_ENTRY_RING});

        // The next edit of the field itself takes it away; Escape then
        // leaves the field as it was, unmarked.
        click(text);
        ASSERT_TRUE(waitFor([text] { return wxWindow::FindFocus() == text; })) << describeFocus();
        ASSERT_TRUE(typeText(text, "1"));
        expectUnmarked(refused, text);
        ASSERT_TRUE(pressKey(text, WXK_ESCAPE));
        expectUnmarked(refused, text);
    }
}

// Every bool reply of unit 3 is spoilt: its laser switch is not taken, and
// the button keeps the mark, in rings that stand out from its green and its grey.
TEST_F(Refusals, ASwitchTheUnitDidNotTakeIsMarkedWithTheUnitsAnswer) {
    ASSERT_NO_FATAL_FAILURE(
        connectUnderLimits({"--addresses", "1-20", "--fault", "3:invalid-bool:rate=1"}));
    wxWindow* button = field(ROW_L, 3);
    DriverField* refused = gridField(3, "L");
    click(button);
    ASSERT_TRUE(waitFor([&] { return !refused->refusal().empty(); }, 20000));
    expectMarked(refused, button, "Laser On failed: KalvixChecksumWrongError()",
                 {REFUSED_BUTTON_OUTER_RING, REFUSED_BUTTON_INNER_RING});
}

}  // namespace
}  // namespace kalvix::test
