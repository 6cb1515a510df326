#pragma once
// PNG pictures with transparency for layered windows: decoded once through GDI+ into a 32-bit
// top-down DIB with premultiplied alpha, as UpdateLayeredWindow takes it.

#include <windows.h>

#include <string_view>

#include "common/win/handles.h"

namespace nelto {

struct LayeredPicture {
    UniqueBitmap bitmap;
    SIZE size{0, 0};
    explicit operator bool() const { return static_cast<bool>(bitmap); }
};

// Decodes a PNG (or any picture GDI+ reads); an empty picture when the bytes are no picture.
LayeredPicture DecodePicture(std::string_view bytes);

// The bytes of the RCDATA resource name of module; empty when it is missing.
std::string_view ResourceBytes(HMODULE module, const wchar_t* name);

// The RCDATA resource name of module decoded; empty when it is missing or no picture.
LayeredPicture LoadPictureResource(HMODULE module, const wchar_t* name);

// Makes picture the whole content of the layered window (which takes the picture's size), at
// position when given, else where it is. False when the system refused.
bool PresentLayered(HWND window, const LayeredPicture& picture, const POINT* position = nullptr);

}  // namespace nelto
