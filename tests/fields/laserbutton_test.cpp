// The laser buttons and the status lamp, and the lamp artwork embedded in the program.
#include "fields/laserbutton.h"

#include <wx/base64.h>

#include <array>
#include <cstdint>
#include <memory>

#include "field_fixture.h"
#include "fields/embedded_image.h"
#include "fields/led.h"
#include "fields/led_images.h"

namespace kalvix {
namespace {
using namespace kalvix::test;

std::string label(wxWindow* window) { return window->GetLabel().utf8_string(); }

using LaserButtonTest = FieldFixture;

TEST_F(LaserButtonTest, ALaserButtonStartsOffAndSetValueSwitchesItSilently) {
    // The panel owns the button, and TearDown destroys it with the panel's other children, so no
    // delete follows.
    auto* button = new LaserButton(testPanel());
    button->Move(20, 20);
    int toggles = 0;
    button->Bind(wxEVT_TOGGLEBUTTON, [&toggles](wxCommandEvent&) { ++toggles; });
    EXPECT_EQ(label(button), "OFF");
    EXPECT_EQ(button->GetBackgroundColour(), LASERBUTTON_OFF_BGCOLOR);
    EXPECT_EQ(button->GetForegroundColour(), LASERBUTTON_FGCOLOR);
    EXPECT_EQ(button->GetMinSize(), LASERBUTTON_SIZE);
    EXPECT_EQ(button->GetSize(), LASERBUTTON_SIZE);
    EXPECT_FALSE(button->GetValue());
    // The second true sets a value the button already has, which must leave its look as it is and
    // raise no event.
    for (bool value : {true, true, false}) {
        button->SetValue(value);
        EXPECT_EQ(button->GetValue(), value);
        EXPECT_EQ(label(button), value ? "ON" : "OFF");
        EXPECT_EQ(button->GetBackgroundColour(),
                  value ? LASERBUTTON_ON_BGCOLOR : LASERBUTTON_OFF_BGCOLOR);
    }
    drain();
    EXPECT_EQ(toggles, 0);
}

TEST_F(LaserButtonTest, ALaserButtonOfItsOwnFlipsItsLookAtEachClick) {
    auto* button = new LaserButton(testPanel());
    button->Move(20, 20);
    const wxRect r = button->GetScreenRect();
    // No driver field holds this button, so each click changes label and colour at once, without a
    // measured value. The click is handled later than it is simulated, hence the wait before the
    // look is checked.
    for (bool pressed : {true, false, true}) {
        ASSERT_TRUE(clickAt(button, wxPoint(r.x + r.width / 2, r.y + r.height / 2)));
        EXPECT_TRUE(waitFor([&] { return button->GetValue() == pressed; }));
        EXPECT_EQ(label(button), pressed ? "ON" : "OFF");
        EXPECT_EQ(button->GetBackgroundColour(),
                  pressed ? LASERBUTTON_ON_BGCOLOR : LASERBUTTON_OFF_BGCOLOR);
    }
}

TEST_F(LaserButtonTest, OnAndOffButtonsKeepTheirLook) {
    wxButton* on = new LaserOnButton(testPanel());
    wxButton* off = new LaserOffButton(testPanel());
    const struct {
        wxButton* button;
        const char* text;
        wxColour background;
    } cases[] = {{on, "ON", LASERBUTTON_ON_BGCOLOR}, {off, "OFF", LASERBUTTON_OFF_BGCOLOR}};
    for (const auto& c : cases) {
        EXPECT_EQ(label(c.button), c.text);
        EXPECT_EQ(c.button->GetBackgroundColour(), c.background);
        EXPECT_EQ(c.button->GetForegroundColour(), LASERBUTTON_FGCOLOR);
        EXPECT_EQ(c.button->GetMinSize(), LASERBUTTON_ON_OFF_SIZE);
        EXPECT_EQ(c.button->GetSize(), LASERBUTTON_ON_OFF_SIZE);
    }
}

TEST_F(LaserButtonTest, ALampTakesItsColourOnceAndShowsItsState) {
    // The last row covers a number without a colour of its own: 7 has to give the green pair of
    // images rather than fail.
    const struct {
        int color;
        std::string_view on, off;
    } colours[] = {{LED_COLOR_RED, led_red_on, led_red_off},
                   {LED_COLOR_GREEN, led_green_on, led_green_off},
                   {7, led_green_on, led_green_off}};
    for (const auto& c : colours) {
        auto* lamp = new LED(testPanel(), wxID_ANY, c.color);
        EXPECT_EQ(lamp->GetMinSize(), wxSize(16, 16));
        EXPECT_EQ(lamp->GetState(), 0);
        const wxImage on = lamp->onIcon().ConvertToImage();
        const wxImage expectedOn = imageFromBase64Png(c.on);
        ASSERT_TRUE(on.IsOk() && expectedOn.IsOk()) << c.color;
        // wxImage keeps its alpha values apart from the colour data, so this compares 16 * 16
        // pixels of 3 bytes, 768 in all. Both images have to be valid first, as memcmp would
        // otherwise read data that is not there.
        EXPECT_EQ(std::memcmp(on.GetData(), expectedOn.GetData(), 16 * 16 * 3), 0) << c.color;
        const wxImage off = lamp->offIcon().ConvertToImage();
        EXPECT_EQ(std::memcmp(off.GetData(), imageFromBase64Png(c.off).GetData(), 16 * 16 * 3), 0)
            << c.color;
        EXPECT_TRUE(lamp->GetBitmap().IsSameAs(lamp->offIcon())) << c.color;
        for (long long state : {5LL, 0LL, 1LL}) {
            lamp->SetState(state);
            EXPECT_EQ(lamp->GetState(), state);
            // IsSameAs compares the shared bitmap data, not the pixels, so the lamp must show the
            // very icon it hands out. State 5 shows that any non-zero number counts as lit, while
            // GetState still returns the 5 and not 1.
            EXPECT_TRUE(lamp->GetBitmap().IsSameAs(state ? lamp->onIcon() : lamp->offIcon()))
                << c.color << " " << state;
        }
    }
}

// Mean brightness (Rec. 709 luma) of an image's pixels, weighted by their opacity.
double meanLuma(const wxImage& image) {
    // Each pixel counts by its opacity, so the transparent surround does not darken the mean: one
    // opaque white pixel beside a fully transparent black one gives 255, not 127.5. If no pixel is
    // visible, weight stays 0 and the result is 0.0 instead of a division by zero.
    double sum = 0.0, weight = 0.0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            const double alpha = image.GetAlpha(x, y) / 255.0;
            sum += alpha * (0.2126 * image.GetRed(x, y) + 0.7152 * image.GetGreen(x, y) +
                            0.0722 * image.GetBlue(x, y));
            weight += alpha;
        }
    return weight > 0 ? sum / weight : 0.0;
}

TEST_F(LaserButtonTest, TheLampImagesAre16x16RgbaPngsLitOnesMuchBrighter) {
    const std::pair<const char*, std::string_view> images[] = {{"led_green_off", led_green_off},
                                                               {"led_green_on", led_green_on},
                                                               {"led_red_off", led_red_off},
                                                               {"led_red_on", led_red_on}};
    for (const auto& [name, text] : images) {
        const wxMemoryBuffer png = wxBase64Decode(text.data(), text.size());
        // 33 bytes are the 8 of the PNG signature plus the IHDR chunk: 4 for its length, 4 for its
        // type, 13 of data and 4 of checksum. The fixed offsets read below, up to 28, all lie
        // within them.
        ASSERT_GE(png.GetDataLen(), 33u) << name;
        const auto* bytes = static_cast<const std::uint8_t*>(png.GetData());
        // PNG stores its numbers with the highest byte first, so the bytes 0, 0, 0, 16 give 16.
        // The casts come before the shifts because a byte of 128 or more, shifted by 24 as a
        // signed int, would not fit.
        auto be32 = [bytes](int at) {
            return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
                   std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
        };
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 8), "\x89PNG\r\n\x1a\n")
            << name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 12, 4), "IHDR") << name;
        EXPECT_EQ(be32(16), 16u) << name;  // width
        EXPECT_EQ(be32(20), 16u) << name;  // height
        EXPECT_EQ(bytes[24], 8) << name;   // bits per channel
        EXPECT_EQ(bytes[25], 6) << name;   // colour type: RGB with alpha
        EXPECT_EQ(bytes[28], 0) << name;   // not interlaced
        const wxImage image = imageFromBase64Png(text);
        ASSERT_TRUE(image.IsOk()) << name;
        EXPECT_TRUE(image.HasAlpha()) << name;
    }
    // Lit and unlit differ in brightness, not only in hue.
    const double greenOn = meanLuma(imageFromBase64Png(led_green_on));
    const double redOn = meanLuma(imageFromBase64Png(led_red_on));
    const double brightestOff = std::max(meanLuma(imageFromBase64Png(led_green_off)),
                                         meanLuma(imageFromBase64Png(led_red_off)));
    // The darker lit lamp is set against the brighter unlit one, so this one comparison covers
    // each pairing of lit and unlit, across the two colours as well.
    EXPECT_GT(std::min(greenOn, redOn), 2.0 * brightestOff);
    // The text is valid base64 but holds no image. The failure has to come back as an image that
    // is not Ok, without an exception.
    EXPECT_FALSE(imageFromBase64Png("bm90IGEgcG5n").IsOk());  // "not a png"
}

}  // namespace
}  // namespace kalvix
