/*
 * Provides GDI+ helpers for widgets: a GDI+ start/shutdown guard, bitmap copies that own their
 * pixels, decoders from bytes, resources or files, a rounded-rectangle path builder and a
 * font-family chooser. Every decode path ends in CopyBitmap, so the returned bitmap keeps no link
 * to the stream, byte buffer or pixel vector it came from. DecodeOwnBitmap tries DecodePixels
 * first and uses DecodeBitmap only when that reports no decoder. ReadBitmapFile reads the whole
 * file into memory and hands the bytes to DecodeBitmap.
 */
#include "assistant/widgets/gdiplus_util.h"

#include <shlwapi.h>

#include "assistant/widgets/picture.h"
#include "common/win/com.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"

namespace nelto {

GdiplusSession::GdiplusSession() {
    Gdiplus::GdiplusStartupInput input;
    // ok_ records whether startup succeeded, because token_ is only valid for a shutdown when it
    // did.
    ok_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
}

GdiplusSession::~GdiplusSession() {
    // Shutdown is skipped after a failed start, since there is then no token to end.
    if (ok_) Gdiplus::GdiplusShutdown(token_);
}

namespace {

// Lists the pixel formats a copy may keep as they are; anything else, such as indexed, greyscale
// or 48/64-bit formats, is copied as 32bppARGB.
bool DirectColour(Gdiplus::PixelFormat format) {
    switch (format) {
    case PixelFormat16bppRGB555:
    case PixelFormat16bppRGB565:
    case PixelFormat16bppARGB1555:
    case PixelFormat24bppRGB:
    case PixelFormat32bppRGB:
    case PixelFormat32bppARGB:
    case PixelFormat32bppPARGB:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::unique_ptr<Gdiplus::Bitmap> CopyBitmap(Gdiplus::Bitmap& source, int x, int y, int width, int height) {
    const long long sw = source.GetWidth();
    const long long sh = source.GetHeight();
    // The sums are taken in long long so that x + width cannot overflow int; for a 100-pixel-wide
    // source, x = 90 and width = 20 give 110 > 100, so the call returns null.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x + static_cast<long long>(width) > sw ||
        y + static_cast<long long>(height) > sh || width > kMaxPictureSide || height > kMaxPictureSide) {
        return nullptr;
    }
    const Gdiplus::PixelFormat format =
        DirectColour(source.GetPixelFormat()) ? source.GetPixelFormat() : PixelFormat32bppARGB;
    auto copy = std::make_unique<Gdiplus::Bitmap>(width, height, format);
    if (copy->GetLastStatus() != Gdiplus::Ok) return nullptr;
    Gdiplus::Rect whole(0, 0, width, height);
    Gdiplus::BitmapData target = {};
    // The copy is locked for writing first, so that its own pixel buffer can serve as the
    // destination of the source read below.
    if (copy->LockBits(&whole, Gdiplus::ImageLockModeWrite, format, &target) != Gdiplus::Ok) return nullptr;
    // The source area is read straight into the copy's pixels.
    Gdiplus::Rect area(x, y, width, height);
    // Starting from target makes read carry the copy's Scan0 and Stride, so the user-buffer lock
    // converts the source area straight into the copy's pixels.
    Gdiplus::BitmapData read = target;
    const bool ok = source.LockBits(&area, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                                    format, &read) == Gdiplus::Ok;
    // The source is unlocked before the copy, and the copy is unlocked on both paths, so no lock
    // stays open on failure.
    if (ok) source.UnlockBits(&read);
    copy->UnlockBits(&target);
    if (!ok) return nullptr;
    return copy;
}

std::unique_ptr<Gdiplus::Bitmap> CopyBitmap(Gdiplus::Bitmap& source) {
    // Sizes above kMaxPictureSide are refused by the checks in the other overload.
    return CopyBitmap(source, 0, 0, static_cast<int>(source.GetWidth()), static_cast<int>(source.GetHeight()));
}

std::unique_ptr<Gdiplus::Bitmap> DecodeBitmap(std::string_view bytes, GUID* rawFormat) {
    if (bytes.empty() || bytes.size() > 0x7fffffff) return nullptr;
    UniqueCom<IStream> stream(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
    if (!stream) return nullptr;
    // The decoded bitmap still reads from stream, so it is copied below while stream is alive.
    std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream.get()));
    if (!decoded || decoded->GetLastStatus() != Gdiplus::Ok) return nullptr;
    GUID format = {};
    // The raw format is taken from the decoded bitmap, because the copy is a new in-memory bitmap;
    // it is written to *rawFormat only once the copy exists.
    if (decoded->GetRawFormat(&format) != Gdiplus::Ok) return nullptr;
    auto copy = CopyBitmap(*decoded);
    if (copy && rawFormat) *rawFormat = format;
    return copy;
}

std::unique_ptr<Gdiplus::Bitmap> DecodeOwnBitmap(std::string_view bytes) {
    bool noDecoder = false;
    // Straight (not premultiplied) BGRA is asked for, because the view below describes its pixels
    // as PixelFormat32bppARGB.
    const auto pixels = DecodePixels(bytes, false, &noDecoder);
    // Only a missing decoder falls back to GDI+; bytes that the decoder rejects give null without
    // a second try.
    if (noDecoder) return DecodeBitmap(bytes);
    if (!pixels) return nullptr;
    // A bitmap on the decoded pixels, copied so that it owns its own.
    Gdiplus::Bitmap view(static_cast<INT>(pixels->width), static_cast<INT>(pixels->height),
                         static_cast<INT>(pixels->width * 4), PixelFormat32bppARGB,
                         const_cast<BYTE*>(pixels->bgra.data()));
    // view only borrows pixels->bgra with a stride of width * 4 bytes; the copy must be made
    // before pixels goes out of scope at return.
    if (view.GetLastStatus() != Gdiplus::Ok) return nullptr;
    return CopyBitmap(view);
}

std::unique_ptr<Gdiplus::Bitmap> ReadBitmapFile(const std::string& path, GUID* rawFormat) {
    UniqueFile file(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return nullptr;
    LARGE_INTEGER size = {};
    // Empty files and files above 256 MiB are refused before the buffer is allocated.
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 || size.QuadPart > 256LL * 1024 * 1024) {
        return nullptr;
    }
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    // The file is read in one call, and a short read counts as failure.
    if (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
        got != bytes.size()) {
        return nullptr;
    }
    return DecodeBitmap(bytes, rawFormat);
}

void AddRoundRect(Gdiplus::GraphicsPath& path, float left, float top, float right, float bottom, float diameter) {
    // The four arcs run clockwise from the top-left corner (180°, 270°, 0°, 90° starts);
    // GraphicsPath joins consecutive arcs with straight edges, and CloseFigure draws the left
    // edge. The diameter is twice the corner radius.
    path.AddArc(left, top, diameter, diameter, 180, 90);
    path.AddArc(right - diameter, top, diameter, diameter, 270, 90);
    path.AddArc(right - diameter, bottom - diameter, diameter, diameter, 0, 90);
    path.AddArc(left, bottom - diameter, diameter, diameter, 90, 90);
    path.CloseFigure();
}

std::unique_ptr<Gdiplus::FontFamily> FirstFontFamily(std::initializer_list<const wchar_t*> names) {
    for (const wchar_t* name : names) {
        auto family = std::make_unique<Gdiplus::FontFamily>(name);
        // Names are tried in the given order; a family that fails to construct or is not installed
        // moves on to the next.
        if (family->GetLastStatus() == Gdiplus::Ok && family->IsAvailable()) return family;
    }
    // GenericSansSerif returns an object owned by GDI+, so a clone is returned to give the caller
    // one it owns.
    return std::unique_ptr<Gdiplus::FontFamily>(Gdiplus::FontFamily::GenericSansSerif()->Clone());
}

}  // namespace nelto
