#pragma once

namespace kalvix {

// What a spin field needs from the main window: moving the keyboard focus to an
// invisible placeholder after a value was applied.
class FocusHider {
  public:
    virtual ~FocusHider() = default;
    virtual void hide_focus() = 0;
};

}  // namespace kalvix
