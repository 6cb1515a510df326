#pragma once
// PNG pictures with transparency for layered windows: decoded once through GDI+ into a 32-bit
// top-down DIB with premultiplied alpha, as UpdateLayeredWindow takes it.

#include <windows.h>

#include <optional>
#include <string_view>
#include <vector>

#include "common/win/handles.h"

namespace nelto {

struct LayeredPicture {
    UniqueBitmap bitmap;
    SIZE size{0, 0};
    explicit operator bool() const { return static_cast<bool>(bitmap); }
};

// A picture's pixels: 4 bytes a pixel (blue, green, red, alpha), rows top-down without gaps.
struct PicturePixels {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<unsigned char> bgra;
};

// Decodes a picture through the system's imaging component, loaded for this decode and let go
// after it (GDI+ keeps it loaded for good once it decoded a picture; under Wine it then holds
// about a megabyte of private memory all day). Colours premultiplied by alpha when asked.
// Nothing when the component is missing (then *noDecoder is set, when given), the bytes are no
// picture, or a side exceeds 4096.
std::optional<PicturePixels> DecodePixels(std::string_view bytes, bool premultiplied, bool* noDecoder = nullptr);

// Decodes a PNG (or any picture the system reads): through DecodePixels, through GDI+ where the
// imaging component is missing; an empty picture when the bytes are no picture.
LayeredPicture DecodePicture(std::string_view bytes);

// The bytes of the RCDATA resource name of module; empty when it is missing.
std::string_view ResourceBytes(HMODULE module, const wchar_t* name);

// The RCDATA resource name of module decoded; empty when it is missing or no picture.
LayeredPicture LoadPictureResource(HMODULE module, const wchar_t* name);

// Makes picture the whole content of the layered window (which takes the picture's size), at
// position when given, else where it is. False when the system refused.
bool PresentLayered(HWND window, const LayeredPicture& picture, const POINT* position = nullptr);

}  // namespace nelto
