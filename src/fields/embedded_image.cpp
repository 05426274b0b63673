#include "fields/embedded_image.h"

#include <wx/base64.h>
#include <wx/log.h>
#include <wx/mstream.h>

namespace kalvix {

wxImage imageFromBase64Png(std::string_view base64) {
    size_t errorAt = 0;
    const wxMemoryBuffer png =
        wxBase64Decode(base64.data(), base64.size(), wxBase64DecodeMode_Strict, &errorAt);
    if (png.IsEmpty()) return wxImage();
    // The program may not have installed the image handlers (only the PNG one is needed).
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream stream(png.GetData(), png.GetDataLen());
    wxLogNull quiet;  // a broken image is reported by the result, not by a dialog
    return wxImage(stream, wxBITMAP_TYPE_PNG);
}

wxBitmap bitmapFromBase64Png(std::string_view base64) {
    const wxImage image = imageFromBase64Png(base64);
    return image.IsOk() ? wxBitmap(image) : wxBitmap();
}

}  // namespace kalvix
