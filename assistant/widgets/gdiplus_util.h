#pragma once
// GDI+ for objects that keep GDI+ bitmaps, and bitmaps copied out of pictures so that they depend
// on no stream or file once made.

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace nelto {

// GDI+ started for the lifetime of the object (starts nest: every owner of GDI+ bitmaps holds
// one, declared before its bitmaps so that it outlives them).
class GdiplusSession {
public:
    GdiplusSession();
    ~GdiplusSession();
    GdiplusSession(const GdiplusSession&) = delete;
    GdiplusSession& operator=(const GdiplusSession&) = delete;
    bool ok() const { return ok_; }

private:
    ULONG_PTR token_ = 0;
    bool ok_ = false;
};

// Pictures beyond this many pixels a side are refused: ours are small, anything larger is damage.
inline constexpr int kMaxPictureSide = 8192;

// A copy of the area x, y, width × height of source that owns its pixels, in the source's pixel
// format when that is a direct-colour one, else in 32-bit ARGB. Null when the area is not inside
// the source or the copy fails.
std::unique_ptr<Gdiplus::Bitmap> CopyBitmap(Gdiplus::Bitmap& source, int x, int y, int width, int height);
// The whole source copied.
std::unique_ptr<Gdiplus::Bitmap> CopyBitmap(Gdiplus::Bitmap& source);

// A picture decoded from bytes (any format GDI+ reads), copied; its raw format in *rawFormat when
// given. Null when the bytes are no picture or it is larger than kMaxPictureSide.
std::unique_ptr<Gdiplus::Bitmap> DecodeBitmap(std::string_view bytes, GUID* rawFormat = nullptr);
// A picture of our own (the program's resources) decoded as DecodeBitmap does, in 32-bit ARGB,
// through the system's imaging component loaded for the decode only (see DecodePixels), through
// GDI+ where that is missing. Null when the bytes are no picture.
std::unique_ptr<Gdiplus::Bitmap> DecodeOwnBitmap(std::string_view bytes);
// The same from a file (UTF-8 path); null when it cannot be read.
std::unique_ptr<Gdiplus::Bitmap> ReadBitmapFile(const std::string& path, GUID* rawFormat = nullptr);

// Adds the rectangle left, top to right, bottom with rounded corners of the diameter to path, as
// one closed figure.
void AddRoundRect(Gdiplus::GraphicsPath& path, float left, float top, float right, float bottom, float diameter);

// The first of the named font families the system has; the generic sans-serif family when none.
std::unique_ptr<Gdiplus::FontFamily> FirstFontFamily(std::initializer_list<const wchar_t*> names);

}  // namespace nelto
