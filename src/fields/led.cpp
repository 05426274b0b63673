#include "fields/led.h"

#include "fields/embedded_image.h"
#include "fields/led_images.h"

namespace kalvix {

LED::LED(wxWindow* parent, wxWindowID id, int color)
    : wxStaticBitmap(parent, id, wxNullBitmap, wxDefaultPosition, wxSize(16, 16)) {
    SetMinSize(wxSize(16, 16));
    const bool red = color == LED_COLOR_RED;
    _onIcon = bitmapFromBase64Png(red ? led_red_on : led_green_on);
    _offIcon = bitmapFromBase64Png(red ? led_red_off : led_green_off);
    _state = 0;
    SetState(false);
}

void LED::SetState(long long state) {
    _state = state;
    const bool lit = state != 0;
    if (_lit == lit) return;
    _lit = lit;
    SetBitmap(lit ? _onIcon : _offIcon);
}

}  // namespace kalvix
