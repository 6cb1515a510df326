/*
 * Decodes picture bytes into 32-bit top-down DIB sections for layered windows, and shows them with
 * per-pixel alpha. DecodePixels loads the system imaging component from the system folder for a
 * single decode and returns BGRA rows. DecodePicture copies those rows into a DIB, and uses GDI+
 * only when that component cannot be created. Resources are read as RCDATA and go the same way.
 * PresentLayered selects the DIB into a memory DC and pushes it with UpdateLayeredWindow.
 */
#include "assistant/widgets/picture.h"

#include <objidl.h>
#include <shlwapi.h>
#include <gdiplus.h>
#include <wincodec.h>

#include <cstring>
#include <memory>

#include "common/win/com.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/library.h"

namespace nelto {
namespace {

// GDI+ for the scope of one decode: pictures leave it as plain DIBs.
class GdiplusScope {
public:
    GdiplusScope() {
        Gdiplus::GdiplusStartupInput input;
        // The token is only valid after a successful start, so ok_ guards the shutdown.
        ok_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
    }
    ~GdiplusScope() {
        if (ok_) Gdiplus::GdiplusShutdown(token_);
    }
    GdiplusScope(const GdiplusScope&) = delete;
    GdiplusScope& operator=(const GdiplusScope&) = delete;
    bool ok() const { return ok_; }

private:
    ULONG_PTR token_ = 0;
    bool ok_ = false;
};

// Refuses pictures beyond this many pixels a side: ours are tiny, anything larger is damage.
constexpr UINT kMaxSide = 4096;

using CreateImagingFactoryFn = HRESULT(WINAPI*)(UINT, IWICImagingFactory**);

// A 32-bit top-down DIB section of the size; its bits in *bits.
UniqueBitmap MakeDib(UINT width, UINT height, void** bits) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    // A negative height makes rows run top-down, matching the row order of the decoders, with a
    // stride of width * 4 bytes at 32 bits per pixel.
    info.bmiHeader.biHeight = -static_cast<LONG>(height);  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    UniqueBitmap dib(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0));
    // The handle is only kept when bits were returned, so a non-null result always comes with
    // writable pixels.
    if (!*bits) dib.reset();
    return dib;
}

// The GDI+ way: premultiplied BGRA straight into a DIB.
LayeredPicture DecodeThroughGdiplus(std::string_view bytes) {
    LayeredPicture picture;
    // GDI+ is started only for this function; source is declared after it and destroyed first,
    // before shutdown.
    GdiplusScope gdiplus;
    if (!gdiplus.ok()) return picture;
    UniqueCom<IStream> stream(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
    if (!stream) return picture;
    std::unique_ptr<Gdiplus::Bitmap> source(Gdiplus::Bitmap::FromStream(stream.get()));
    if (!source || source->GetLastStatus() != Gdiplus::Ok) return picture;
    const UINT width = source->GetWidth();
    const UINT height = source->GetHeight();
    // The same size limit as the imaging-component path applies here, before the DIB is allocated.
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return picture;

    void* bits = nullptr;
    UniqueBitmap dib = MakeDib(width, height, &bits);
    if (!dib) return picture;

    // GDI+ converts straight into the DIB: premultiplied BGRA rows of width * 4 bytes.
    Gdiplus::Rect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    Gdiplus::BitmapData data = {};
    data.Width = width;
    data.Height = height;
    data.Stride = static_cast<INT>(width * 4);
    data.PixelFormat = PixelFormat32bppPARGB;
    data.Scan0 = bits;
    // With a user input buffer, the lock converts the source into the DIB's bits as premultiplied
    // BGRA; the unlock below completes that transfer.
    if (source->LockBits(&rect, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                         PixelFormat32bppPARGB, &data) != Gdiplus::Ok) {
        return picture;
    }
    source->UnlockBits(&data);
    // GDI is flushed after the pixels are written, before the DIB is handed on.
    GdiFlush();
    picture.bitmap = std::move(dib);
    picture.size = {static_cast<LONG>(width), static_cast<LONG>(height)};
    return picture;
}

}  // namespace

std::optional<PicturePixels> DecodePixels(std::string_view bytes, bool premultiplied, bool* noDecoder) {
    // *noDecoder is cleared first, so it is true only when the imaging factory could not be made;
    // undecodable bytes leave it false.
    if (noDecoder) *noDecoder = false;
    if (bytes.empty() || bytes.size() > 0x7fffffff) return std::nullopt;
    const std::string system = SystemFolder();
    // codecs is declared before every COM object in this function, so they are all released before
    // the library is freed.
    UniqueModule codecs = system.empty() ? UniqueModule() : LoadLibraryByPath(system + "windowscodecs.dll").module;
    const auto create =
        codecs ? ProcAddress<CreateImagingFactoryFn>(codecs.get(), "WICCreateImagingFactory_Proxy") : nullptr;
    // Every object of the component goes before the component does.
    UniqueCom<IWICImagingFactory> factory;
    // An empty system folder, a failed load, a missing export or a failed factory all count as
    // having no decoder.
    if (!create || FAILED(create(WINCODEC_SDK_VERSION, factory.put())) || !factory) {
        if (noDecoder) *noDecoder = true;
        return std::nullopt;
    }
    UniqueCom<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.put())) ||
        FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                            static_cast<DWORD>(bytes.size())))) {
        return std::nullopt;
    }
    UniqueCom<IWICBitmapDecoder> decoder;
    UniqueCom<IWICBitmapFrameDecode> frame;
    UniqueCom<IWICFormatConverter> converter;
    // Only the first frame is decoded; the converter turns any source format into 32-bit BGRA,
    // premultiplied when asked.
    if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                decoder.put())) ||
        FAILED(decoder->GetFrame(0, frame.put())) || FAILED(factory->CreateFormatConverter(converter.put())) ||
        FAILED(converter->Initialize(frame.get(),
                                     premultiplied ? GUID_WICPixelFormat32bppPBGRA : GUID_WICPixelFormat32bppBGRA,
                                     WICBitmapDitherTypeNone, nullptr, 0, WICBitmapPaletteTypeCustom))) {
        return std::nullopt;
    }
    PicturePixels pixels;
    if (FAILED(converter->GetSize(&pixels.width, &pixels.height)) || pixels.width == 0 || pixels.height == 0 ||
        pixels.width > kMaxSide || pixels.height > kMaxSide) {
        return std::nullopt;
    }
    // Rows are packed at width * 4 bytes; at the 4096 × 4096 limit, the buffer is 64 MiB.
    pixels.bgra.resize(std::size_t{pixels.width} * pixels.height * 4);
    if (FAILED(converter->CopyPixels(nullptr, pixels.width * 4, static_cast<UINT>(pixels.bgra.size()),
                                     pixels.bgra.data()))) {
        return std::nullopt;
    }
    return pixels;
}

LayeredPicture DecodePicture(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > 0x7fffffff) return {};
    bool noDecoder = false;
    // Premultiplied pixels are requested, because UpdateLayeredWindow with AC_SRC_ALPHA expects
    // premultiplied colour.
    const auto pixels = DecodePixels(bytes, true, &noDecoder);
    if (noDecoder) return DecodeThroughGdiplus(bytes);
    LayeredPicture picture;
    if (!pixels) return picture;
    void* bits = nullptr;
    UniqueBitmap dib = MakeDib(pixels->width, pixels->height, &bits);
    if (!dib) return picture;
    // A single memcpy is enough, because the DIB's top-down stride of width * 4 matches the packed
    // rows.
    std::memcpy(bits, pixels->bgra.data(), pixels->bgra.size());
    GdiFlush();
    picture.bitmap = std::move(dib);
    picture.size = {static_cast<LONG>(pixels->width), static_cast<LONG>(pixels->height)};
    return picture;
}

std::string_view ResourceBytes(HMODULE module, const wchar_t* name) {
    // An empty view comes back when the resource is missing; DecodePicture rejects it as empty
    // bytes.
    HRSRC found = FindResourceW(module, name, MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return {};
    // The view points into the module's loaded resource data and is valid only while the module
    // stays loaded.
    return std::string_view(static_cast<const char*>(data), SizeofResource(module, found));
}

LayeredPicture LoadPictureResource(HMODULE module, const wchar_t* name) {
    return DecodePicture(ResourceBytes(module, name));
}

bool PresentLayered(HWND window, const LayeredPicture& picture, const POINT* position) {
    if (!window || !picture) return false;
    WindowDC screen(nullptr);
    UniqueMemoryDC memory(CreateCompatibleDC(screen.get()));
    if (!memory) return false;
    // The previous bitmap is kept so it can be selected back before the memory DC is destroyed.
    HGDIOBJ old = SelectObject(memory.get(), picture.bitmap.get());
    POINT origin = {0, 0};
    SIZE size = picture.size;
    // A constant alpha of 255 leaves the DIB's per-pixel alpha as the only transparency.
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // A null position keeps the window where it is, while the size and contents are still updated.
    const BOOL ok = UpdateLayeredWindow(window, screen.get(), const_cast<POINT*>(position), &size, memory.get(),
                                        &origin, 0, &blend, ULW_ALPHA);
    SelectObject(memory.get(), old);
    return ok != FALSE;
}

}  // namespace nelto
