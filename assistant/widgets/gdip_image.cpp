/*
 * Loads a picture into a GDI+ source bitmap, examines it on demand for nine-patch markers, and
 * rebuilds a drawable bitmap stretched to the drawing rectangle. Every load path ends in
 * TakeOrigin, which replaces the source and resets the rectangles and the cached examination.
 * GetImage, GetBlockImage and GetTextRect call Examine while FParsed is false, and Examine passes
 * the marker data to Rebuild, which fills FImage from a plan of copies. SetDrawRect and
 * SetBlockCount only drop the cached state, so the next read recomputes it. Saving encodes a
 * bitmap through the GDI+ encoder found for a MIME type.
 */
#include "assistant/widgets/gdip_image.h"

#include <shlwapi.h>

#include <algorithm>
#include <new>

#include "assistant/widgets/picture.h"
#include "common/ascii.h"
#include "common/format.h"
#include "common/win/com.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"

namespace nelto {

namespace {

// Streams larger than this are no picture of ours.
constexpr ULONGLONG kMaxStreamBytes = 256ULL * 1024 * 1024;

// The source image's pixels as 32-bit ARGB for the examination.
class ArgbPixels : public NinePatchPixels {
public:
    // LockBits with ImageLockModeUserInputBuf converts the whole picture into pixels_ as 32-bit
    // ARGB rows of w * 4 bytes. On an oversized picture or a failed lock, w_ and h_ stay 0, so the
    // examination sees an empty picture.
    explicit ArgbPixels(Gdiplus::Bitmap& bitmap) {
        const int w = static_cast<int>(bitmap.GetWidth());
        const int h = static_cast<int>(bitmap.GetHeight());
        if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) return;
        pixels_.resize(static_cast<std::size_t>(w) * h);
        Gdiplus::Rect whole(0, 0, w, h);
        Gdiplus::BitmapData data = {};
        data.Width = static_cast<UINT>(w);
        data.Height = static_cast<UINT>(h);
        data.Stride = w * 4;
        data.PixelFormat = PixelFormat32bppARGB;
        data.Scan0 = pixels_.data();
        if (bitmap.LockBits(&whole, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                            PixelFormat32bppARGB, &data) != Gdiplus::Ok) {
            pixels_.clear();
            return;
        }
        bitmap.UnlockBits(&data);
        w_ = w;
        h_ = h;
    }
    int Width() const override { return w_; }
    int Height() const override { return h_; }
    // Row-major: pixel (x, y) sits at y * width + x.
    std::uint32_t Pixel(int x, int y) const override { return pixels_[static_cast<std::size_t>(y) * w_ + x]; }

private:
    int w_ = 0, h_ = 0;
    std::vector<std::uint32_t> pixels_;
};

RECT ToRect(const NinePatchRect& r) { return {r.Left, r.Top, r.Right, r.Bottom}; }
NinePatchRect FromRect(const RECT& r) {
    return {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right), static_cast<int>(r.bottom)};
}

void DebugOut(const std::string& text) { OutputDebugStringW(Widen(text).c_str()); }

// The CLSID of the encoder for a MIME type; false when the system has none.
bool EncoderFor(const wchar_t* mime, CLSID& clsid) {
    UINT count = 0, size = 0;
    // Two steps: the first call reports how many codecs there are and how many bytes they need,
    // including their strings. The second call fills a buffer of that size, which is then read as
    // an array of count entries.
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || count == 0 || size == 0) return false;
    std::vector<unsigned char> buffer(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (Gdiplus::GetImageEncoders(count, size, codecs) != Gdiplus::Ok) return false;
    for (UINT i = 0; i < count; ++i) {
        // The MIME match ignores case, and entries without a MIME type are skipped.
        if (codecs[i].MimeType && lstrcmpiW(codecs[i].MimeType, mime) == 0) {
            clsid = codecs[i].Clsid;
            return true;
        }
    }
    return false;
}

// The MIME type of a GDI+ raw format the source image can be written in; null for the others.
const wchar_t* MimeOfFormat(const GUID& format) {
    // A bitmap built in memory reports MemoryBMP, and it is saved as BMP.
    if (format == Gdiplus::ImageFormatBMP || format == Gdiplus::ImageFormatMemoryBMP) return L"image/bmp";
    if (format == Gdiplus::ImageFormatJPEG) return L"image/jpeg";
    if (format == Gdiplus::ImageFormatPNG) return L"image/png";
    if (format == Gdiplus::ImageFormatTIFF) return L"image/tiff";
    return nullptr;
}

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The file name's extension with its dot ("" without one).
std::string FileExt(const std::string& fileName) {
    // Only the name part is searched, so a dot in a folder name is not taken as the extension.
    const std::string name = ExtractFileName(fileName);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The raw format of a saving extension; false for one without.
bool FormatOfExtension(const std::string& ext, GUID& format) {
    const struct {
        const char* ext;
        const GUID* format;
    } table[] = {{".png", &Gdiplus::ImageFormatPNG}, {".jpg", &Gdiplus::ImageFormatJPEG},
                 {".bmp", &Gdiplus::ImageFormatBMP}, {".ico", &Gdiplus::ImageFormatIcon},
                 {".gif", &Gdiplus::ImageFormatGIF}, {".emf", &Gdiplus::ImageFormatEMF},
                 {".wmf", &Gdiplus::ImageFormatWMF}};
    for (const auto& row : table) {
        // Exact, case-sensitive match: the caller lowers and trims the extension first.
        if (ext == row.ext) {
            format = *row.format;
            return true;
        }
    }
    return false;
}

// The MIME type named by an extension of the two Save...ToFile operations.
const wchar_t* MimeOfExtension(std::string ext) {
    ext = LowerAscii(Trim(ext));
    // ".9.png" becomes "9.png" and so maps to PNG.
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    if (ext == "bmp") return L"image/bmp";
    if (ext == "jpg" || ext == "jpeg") return L"image/jpeg";
    if (ext == "png" || ext == "9.png") return L"image/png";
    if (ext == "tiff") return L"image/tiff";
    return nullptr;
}

// Encodes bitmap in the MIME type's format; empty when there is no encoder or it failed.
std::string Encode(Gdiplus::Bitmap& bitmap, const wchar_t* mime) {
    CLSID clsid;
    if (!mime || !EncoderFor(mime, clsid)) return {};
    // The bitmap is written whole into a memory stream first. Its size is then checked against the
    // cap, the stream is rewound because saving leaves the position at its end, and every byte
    // must come back in one read.
    UniqueCom<IStream> stream(SHCreateMemStream(nullptr, 0));
    if (!stream || bitmap.Save(stream.get(), &clsid, nullptr) != Gdiplus::Ok) return {};
    STATSTG stat = {};
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart == 0 ||
        stat.cbSize.QuadPart > kMaxStreamBytes) {
        return {};
    }
    std::string bytes(static_cast<std::size_t>(stat.cbSize.QuadPart), '\0');
    LARGE_INTEGER zero = {};
    ULONG got = 0;
    if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr)) ||
        FAILED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got)) || got != bytes.size()) {
        return {};
    }
    return bytes;
}

}  // namespace

int BitmapBitsFor(Gdiplus::PixelFormat format) {
    switch (format) {
    case PixelFormat16bppRGB555:
    case PixelFormat16bppRGB565:
    case PixelFormat16bppARGB1555:
        return 16;
    case PixelFormat24bppRGB:
        return 24;
    case PixelFormat32bppRGB:
    case PixelFormat32bppPARGB:
    case PixelFormat32bppARGB:
        return 32;
    case PixelFormat1bppIndexed:
        return 1;
    case PixelFormat4bppIndexed:
        return 4;
    case PixelFormat8bppIndexed:
        return 8;
    default:
        return 0;
    }
}

// Both the image part and the drawing rectangle start cleared.
TGdipImage::TGdipImage() { Clear(true, true); }

TGdipImage::~TGdipImage() = default;

// The examination state is always dropped, so the next GetImage examines again. clearImage also
// drops the loaded flag and the picture rectangles, and clearDrawRect drops the drawing rectangle.
void TGdipImage::Clear(bool clearImage, bool clearDrawRect) {
    if (clearImage) {
        FLoaded = false;
        FOriginImageRect = {};
        FImageRect = {};
    }
    FParsed = false;
    exam_ = {};
    FTextRect = {};
    FScaleWidths.clear();
    FScaleHeights.clear();
    if (clearDrawRect) FDrawRect = {};
}

void TGdipImage::TakeOrigin(std::unique_ptr<Gdiplus::Bitmap> bitmap, const GUID& format) {
    Clear(true, true);
    // A new picture starts afresh: no rebuild of the previous one stays behind, and it is examined
    // as a nine-patch picture until the examination says otherwise.
    FImage.reset();
    FNinePatchDraw = true;
    FcurrentBlockIdx = 1;
    FOriginImage = std::move(bitmap);
    FImageFormat = FOriginImage ? format : GUID{};
    FLoaded = FOriginImage != nullptr;
    if (FOriginImage) {
        // The rectangle is inclusive: a 10 x 8 picture gives {0, 0, 9, 7}.
        FOriginImageRect = {0, 0, static_cast<int>(FOriginImage->GetWidth()) - 1,
                            static_cast<int>(FOriginImage->GetHeight()) - 1};
    }
    FImageRect = FOriginImageRect;
    // Nine-patch drawing was just switched on, so every loaded picture loses one pixel on each
    // side for its marker ring: {0, 0, 9, 7} becomes {1, 1, 8, 6}, and the drawing rectangle
    // starts there too.
    if (FOriginImage && FNinePatchDraw) {
        FImageRect = {FImageRect.Left + 1, FImageRect.Top + 1, FImageRect.Right - 1, FImageRect.Bottom - 1};
    }
    FDrawRect = FImageRect;
}

void TGdipImage::SetOriginImage(Gdiplus::Bitmap* bitmap) {
    // Passing the current source returns early; any other bitmap is copied, so the caller keeps
    // ownership of its own.
    if (bitmap && bitmap == FOriginImage.get()) return;
    if (!bitmap) {
        TakeOrigin(nullptr, GUID{});
        return;
    }
    GUID format = {};
    // The raw format is read from the given bitmap because the copy reports none of its own;
    // SaveToStream later needs it.
    bitmap->GetRawFormat(&format);
    auto copy = CopyBitmap(*bitmap);
    TakeOrigin(std::move(copy), format);
}

bool TGdipImage::LoadFromBytes(std::string_view bytes) {
    GUID format = {};
    auto bitmap = DecodeBitmap(bytes, &format);
    if (!bitmap) {
        TakeOrigin(nullptr, GUID{});
        // Every failed decode leaves no source image; an empty input is told apart from bytes that
        // are not a picture in the debug text.
        DebugOut("[TGdipImage.LoadFromStream]" + std::string(bytes.empty() ? "empty stream" : "not a picture"));
        return false;
    }
    TakeOrigin(std::move(bitmap), format);
    return true;
}

bool TGdipImage::LoadFromStream(IStream* stream) {
    std::string bytes;
    STATSTG stat = {};
    LARGE_INTEGER zero = {};
    // The stream is read from position 0 whatever its current position, and streams over
    // kMaxStreamBytes are refused before any memory is taken.
    if (!stream || FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart > kMaxStreamBytes ||
        FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) {
        TakeOrigin(nullptr, GUID{});
        DebugOut("[TGdipImage.LoadFromStream]stream cannot be read");
        return false;
    }
    // An allocation failure for a large stream becomes an ordinary failed load instead of an
    // exception.
    try {
        bytes.resize(static_cast<std::size_t>(stat.cbSize.QuadPart));
    } catch (const std::bad_alloc&) {
        TakeOrigin(nullptr, GUID{});
        DebugOut("[TGdipImage.LoadFromStream]out of memory");
        return false;
    }
    ULONG got = 0;
    // An empty stream skips the read and reaches LoadFromBytes with no bytes, which reports "empty
    // stream".
    if (!bytes.empty() && (FAILED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got)) ||
                           got != bytes.size())) {
        TakeOrigin(nullptr, GUID{});
        DebugOut("[TGdipImage.LoadFromStream]stream cannot be read");
        return false;
    }
    return LoadFromBytes(bytes);
}

bool TGdipImage::LoadFromFile(const std::string& fileName) {
    GUID format = {};
    auto bitmap = ReadBitmapFile(fileName, &format);
    const bool ok = bitmap != nullptr;
    // TakeOrigin runs on failure as well, so a failed file load clears the previous picture.
    TakeOrigin(std::move(bitmap), format);
    return ok;
}

bool TGdipImage::LoadFromResource(HMODULE module, const wchar_t* name) {
    const std::string_view bytes = ResourceBytes(module, name);
    // SHCreateMemStream takes a UINT size, so larger resources are refused; a missing or empty
    // resource goes through the empty-bytes failure.
    if (bytes.empty() || bytes.size() > 0x7fffffff) return LoadFromBytes({});
    UniqueCom<IStream> stream(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
    return LoadFromStream(stream.get());
}

void TGdipImage::Changed() const {
    if (OnChange) OnChange();
}

void TGdipImage::Assign(const TGdipImage* source) {
    if (source != this) {
        // A copy of the bitmap reports no file format of its own: the source's one goes with it.
        if (source && source->FOriginImage) {
            TakeOrigin(CopyBitmap(*source->FOriginImage), source->FImageFormat);
        } else {
            TakeOrigin(nullptr, GUID{});
        }
    }
    // OnChange fires even when source is this object.
    Changed();
}

bool TGdipImage::AssignBitmap(HBITMAP bitmap, HPALETTE palette) {
    std::unique_ptr<Gdiplus::Bitmap> from;
    // The wrapper made from the HBITMAP is copied by SetOriginImage and freed on return.
    if (bitmap) from.reset(Gdiplus::Bitmap::FromHBITMAP(bitmap, palette));
    const bool ok = from && from->GetLastStatus() == Gdiplus::Ok;
    SetOriginImage(ok ? from.get() : nullptr);
    Changed();
    // FLoaded covers a copy that could not be made.
    return ok && FLoaded;
}

void TGdipImage::AssignTo(TGdipImage& dest) const {
    if (&dest != this) {
        if (FOriginImage) {
            dest.TakeOrigin(CopyBitmap(*FOriginImage), FImageFormat);
        } else {
            dest.TakeOrigin(nullptr, GUID{});
        }
    }
    // OnChange fires on this object, not on dest.
    Changed();
}

UniqueBitmap TGdipImage::AssignToBitmap() {
    UniqueBitmap result;
    const int w = Width(), h = Height();
    // The size comes from the drawing rectangle, not the picture, and must stay within
    // kMaxNinePatchSide.
    if (!FOriginImage || w <= 0 || h <= 0 || w > kMaxNinePatchSide || h > kMaxNinePatchSide) return result;
    int bits = BitmapBitsFor(FOriginImage->GetPixelFormat());
    // Depths of 1, 4, 8 or 0 become 32 bits, because the new bitmap has no palette.
    if (bits != 16 && bits != 24) bits = 32;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    // A negative height makes the DIB top-down, so row 0 is the top row, as GDI+ draws it.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bits);
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    UniqueBitmap dib(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0));
    if (!dib) return result;
    UniqueMemoryDC dc(CreateCompatibleDC(nullptr));
    if (!dc) return result;
    HGDIOBJ old = SelectObject(dc.get(), dib.get());
    RECT whole = {0, 0, w, h};
    Draw(dc.get(), whole);
    // The old object is selected back in before the DC is released, so the DIB is free to be
    // returned.
    SelectObject(dc.get(), old);
    Changed();
    return dib;
}

void TGdipImage::Examine() {
    FcurrentBlockIdx = 1;
    exam_ = {};
    FTextRect = {};
    FScaleWidths.clear();
    FScaleHeights.clear();
    // Without a source image FParsed stays false, so each later read repeats this early return.
    if (!FOriginImage) return;
    // Only PNG is examined for markers; any other format is drawn as it is through GetDrawImage.
    if (FImageFormat != Gdiplus::ImageFormatPNG) {
        FNinePatchDraw = false;
        FParsed = true;
        return;
    }
    ArgbPixels pixels(*FOriginImage);
    exam_ = ExamineNinePatch(pixels, FClipEdgeWidth);
    if (!exam_.ninePatch) {
        FNinePatchDraw = false;
        FParsed = true;
        return;
    }
    FNinePatchDraw = true;
    Rebuild();
    FParsed = true;
}

void TGdipImage::Rebuild() {
    // A block count lowered after a block was chosen pulls the current block back into range.
    FcurrentBlockIdx = std::min(FcurrentBlockIdx, FBlockCount);
    const NinePatchPlan plan =
        PlanNinePatch(exam_, static_cast<int>(FOriginImage->GetWidth()), static_cast<int>(FOriginImage->GetHeight()),
                      FImageRect, FDrawRect, FBlockCount, FcurrentBlockIdx, FClipEdgeWidth);
    FScaleWidths = plan.scaleWidths;
    FScaleHeights = plan.scaleHeights;
    FTextRect = plan.textRect;
    // The old rebuilt image is dropped first, so any failure below leaves no image at all rather
    // than one of a previous size.
    FImage.reset();
    if (plan.width <= 0 || plan.height <= 0) return;
    auto image = std::make_unique<Gdiplus::Bitmap>(plan.width, plan.height, PixelFormat32bppARGB);
    if (image->GetLastStatus() != Gdiplus::Ok) return;
    {
        Gdiplus::Graphics g(image.get());
        if (g.GetLastStatus() != Gdiplus::Ok) return;
        g.Clear(Gdiplus::Color(0, 0, 0, 0));
        // Pixels as they are: unscaled segments are copied exactly, stretched ones repeat pixels
        // rather than blend them with their neighbours beyond the segment.
        g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
        g.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
        g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
        Gdiplus::ImageAttributes attributes;
        attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
        for (const NinePatchCopy& c : plan.copies) {
            const Gdiplus::Rect target(c.dstX, c.dstY, c.dstWidth, c.dstHeight);
            g.DrawImage(FOriginImage.get(), target, c.srcX, c.srcY, c.srcWidth, c.srcHeight, Gdiplus::UnitPixel,
                        &attributes);
        }
    }
    FImage = std::move(image);
}

Gdiplus::Bitmap* TGdipImage::GetImage() {
    // Examination is lazy: it runs on the first read after a load or a change of size or block
    // count.
    if (!FParsed) Examine();
    return FImage.get();
}

Gdiplus::Bitmap* TGdipImage::GetDrawImage() {
    Gdiplus::Bitmap* image = GetImage();
    return FNinePatchDraw ? image : FOriginImage.get();
}

Gdiplus::Bitmap* TGdipImage::GetBlockImage(int blockIdx) {
    if (!FParsed) Examine();
    // Only nine-patch pictures rebuild per block; asking for the current block, or for one outside
    // 1 .. FBlockCount after clamping, reuses FImage.
    if (FParsed && exam_.ninePatch && blockIdx != FcurrentBlockIdx) {
        FcurrentBlockIdx = std::clamp(blockIdx, 1, FBlockCount);
        Rebuild();
    }
    return FImage.get();
}

RECT TGdipImage::GetTextRect() {
    if (!FParsed) Examine();
    return ToRect(FTextRect);
}

void TGdipImage::Draw(HDC dc, const RECT& rect) {
    Gdiplus::Bitmap* image = GetImage();
    if (!dc || !image) return;
    Gdiplus::Graphics g(dc);
    // Right and bottom are exclusive here: width is right - left.
    g.DrawImage(image, Gdiplus::Rect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top));
}

void TGdipImage::DrawImage(HDC dc) {
    Gdiplus::Bitmap* image = GetDrawImage();
    if (!dc || !image) return;
    Gdiplus::Graphics g(dc);
    g.DrawImage(image, Gdiplus::Rect(FDrawRect.Left, FDrawRect.Top, FDrawRect.Right - FDrawRect.Left,
                                     FDrawRect.Bottom - FDrawRect.Top));
}

void TGdipImage::DrawImage(HDC dc, const RECT& rect) {
    // Setting the rectangle first drops the cached examination when it changed, so the text
    // rectangle and image below are computed for the new size.
    SetDrawRect(rect);
    DrawImage(dc);
}

void TGdipImage::DrawImage(HDC dc, const RECT& rect, RECT& textRect) {
    SetDrawRect(rect);
    textRect = GetTextRect();
    DrawImage(dc);
}

int TGdipImage::Width() const { return FDrawRect.Right - FDrawRect.Left; }
int TGdipImage::Height() const { return FDrawRect.Bottom - FDrawRect.Top; }

void TGdipImage::SetWidth(int value) {
    RECT r = ToRect(FDrawRect);
    r.right = r.left + value;
    SetDrawRect(r);
}

void TGdipImage::SetHeight(int value) {
    RECT r = ToRect(FDrawRect);
    // With several blocks the value is the height of one block: 3 blocks of 20 give a bottom of
    // top + 61.
    r.bottom = FBlockCount > 1 ? r.top + FBlockCount * value + 1 : r.top + value;
    SetDrawRect(r);
}

RECT TGdipImage::DrawRect() const { return ToRect(FDrawRect); }

void TGdipImage::SetDrawRect(const RECT& rect) {
    const NinePatchRect r = FromRect(rect);
    // An unchanged rectangle keeps the cached rebuild; a changed one keeps the source image but
    // drops the examination.
    if (r == FDrawRect) return;
    FDrawRect = r;
    Clear(false, false);
}

void TGdipImage::SetBlockCount(int count) {
    // Counts outside 1 .. 255 are clamped, and clamping to the current count changes nothing.
    count = std::clamp(count, 1, 255);
    if (count == FBlockCount) return;
    FBlockCount = count;
    Clear(false, false);
}

bool TGdipImage::SaveToStream(IStream* stream) const {
    if (!stream || !FOriginImage) return false;
    CLSID clsid;
    // The format is the one the picture was read in, so a source without a known format cannot be
    // written to a stream.
    const wchar_t* mime = MimeOfFormat(FImageFormat);
    if (!mime || !EncoderFor(mime, clsid)) return false;
    if (FOriginImage->Save(stream, &clsid, nullptr) != Gdiplus::Ok) {
        DebugOut("[TNinePatchImage.SaveToStream]the picture cannot be written");
        return false;
    }
    return true;
}

bool TGdipImage::SaveToFile(const std::string& fileName, std::string* error) const {
    // Case and surrounding blanks do not matter: ".PNG " matches ".png".
    const std::string ext = LowerAscii(Trim(FileExt(fileName)));
    GUID format = {};
    if (!FormatOfExtension(ext, format)) {
        if (error) *error = FormatText(kUnsupportedSaveFormat, ext.c_str());
        return false;
    }
    // *error is cleared once the extension is known, even when there is then no picture to save.
    if (error) error->clear();
    if (!FOriginImage) return false;
    return SaveBitmap(FOriginImage.get(), MimeOfFormat(format), fileName);
}

bool TGdipImage::SaveBitmap(Gdiplus::Bitmap* bitmap, const wchar_t* mime, const std::string& fileName) const {
    if (!bitmap || !mime) return false;
    const std::string bytes = Encode(*bitmap, mime);
    // The file is touched only when encoding produced bytes, so a failed encode leaves it as it
    // was.
    return !bytes.empty() && ReplaceFileContent(fileName, bytes);
}

bool TGdipImage::SaveOriginImageToFile(const std::string& fileName, const std::string& ext) const {
    return SaveBitmap(FOriginImage.get(), MimeOfExtension(ext), fileName);
}

bool TGdipImage::SaveImageToFile(const std::string& fileName, const std::string& ext) {
    // GetImage may examine and rebuild first, so this saves the picture stretched to the current
    // drawing rectangle.
    return SaveBitmap(GetImage(), MimeOfExtension(ext), fileName);
}

}  // namespace nelto
