#pragma once

namespace kalvix {

// The program version shown in the status bar and the About box.
inline constexpr const char* VERSION = "0.2";

}  // namespace kalvix
