#pragma once
// Images kept in the program as the base64 text of their PNG files.
#include <wx/bitmap.h>
#include <wx/image.h>

#include <string_view>

namespace kalvix {

// The decoded image; an invalid image (IsOk() false) when the text is no
// base64 PNG.
wxImage imageFromBase64Png(std::string_view base64);
wxBitmap bitmapFromBase64Png(std::string_view base64);

}  // namespace kalvix
