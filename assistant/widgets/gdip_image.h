#pragma once
// TGdipImage: a picture kept as a GDI+ bitmap (the source image) and the drawable image rebuilt
// from it. A PNG whose outermost pixel ring carries nine-patch markers loses the ring and has its
// marked segments stretched to the drawing rectangle; a vertical strip of equal blocks (sprite
// states) rebuilds one block at a time. Any other picture is drawn as it is through GetDrawImage.

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/widgets/nine_patch_rules.h"
#include "assistant/widgets/gdiplus_util.h"
#include "common/win/handles.h"

namespace nelto {

// The text of the error of saving under an extension without a format ("%s": the extension).
inline constexpr char kUnsupportedSaveFormat[] = "不支持的保存格式:%s";

class TGdipImage {
public:
    TGdipImage();
    ~TGdipImage();
    TGdipImage(const TGdipImage&) = delete;
    TGdipImage& operator=(const TGdipImage&) = delete;

    // Setting the source image. Every load resets the examination and the drawing rectangle. A
    // failed load leaves no source image and writes "[TGdipImage.LoadFromStream]" and the reason
    // to the debugger output.
    bool LoadFromStream(IStream* stream);  // the whole stream, from position 0
    bool LoadFromBytes(std::string_view bytes);
    bool LoadFromFile(const std::string& fileName);  // UTF-8 path
    // An RCDATA resource of module, read through a memory stream.
    bool LoadFromResource(HMODULE module, const wchar_t* name);
    // A copy of bitmap becomes the source image; null clears it. Nothing when bitmap is the
    // current source image.
    void SetOriginImage(Gdiplus::Bitmap* bitmap);

    // Takes the source image of source (none: clears it).
    void Assign(const TGdipImage* source);
    // A GDI bitmap (with its palette, may be null) becomes the source image.
    bool AssignBitmap(HBITMAP bitmap, HPALETTE palette = nullptr);
    // Gives dest this source image when dest holds none; otherwise dest's source image is replaced.
    void AssignTo(TGdipImage& dest) const;
    // A GDI bitmap of Width x Height with GetImage drawn on it at 0,0: 16 or 24 bits for pictures
    // of those depths, else 32 (indexed pictures too: the bitmap carries no palette). Empty
    // without a picture.
    UniqueBitmap AssignToBitmap();

    // The rebuilt image (null when there is none): examines the source image first when needed.
    Gdiplus::Bitmap* GetImage();
    // The rebuilt image while nine-patch drawing is on, otherwise the source image.
    Gdiplus::Bitmap* GetDrawImage();
    // Rebuilds block blockIdx (from 1) of a strip when it is not the one rebuilt.
    Gdiplus::Bitmap* GetBlockImage(int blockIdx);
    // The padding area in drawing coordinates (empty without padding markers).
    RECT GetTextRect();
    Gdiplus::Bitmap* OriginImage() const { return FOriginImage.get(); }
    GUID ImageFormat() const { return FImageFormat; }
    bool Loaded() const { return FLoaded; }

    // GetImage stretched into rect.
    void Draw(HDC dc, const RECT& rect);
    // GetDrawImage into the drawing rectangle.
    void DrawImage(HDC dc);
    void DrawImage(HDC dc, const RECT& rect);
    void DrawImage(HDC dc, const RECT& rect, RECT& textRect);

    // The drawing rectangle's size; setting moves its right (bottom) edge. With several blocks the
    // height set is that of one block.
    int Width() const;
    int Height() const;
    void SetWidth(int value);
    void SetHeight(int value);
    RECT DrawRect() const;
    void SetDrawRect(const RECT& rect);
    void SetBlockCount(int count);  // 1 .. 255
    int BlockCount() const { return FBlockCount; }
    void SetNinePatchDraw(bool on) { FNinePatchDraw = on; }
    bool NinePatchDraw() const { return FNinePatchDraw; }
    bool Empty() { return GetImage() == nullptr; }
    bool Transparent() const { return false; }

    // The source image in the format it was read in (BMP, JPEG, PNG or TIFF); false when there is
    // none, the format has no encoder, or writing failed.
    bool SaveToStream(IStream* stream) const;
    // The source image in the format of the file name's extension (.png, .jpg, .bmp, .ico, .gif,
    // .emf, .wmf); any other extension fails with kUnsupportedSaveFormat filled in *error.
    bool SaveToFile(const std::string& fileName, std::string* error = nullptr) const;
    // The source image, or GetImage, in the format named by ext ("bmp", "jpg"/"jpeg",
    // "png"/"9.png", "tiff"; a leading dot and case do not matter); false for any other.
    bool SaveOriginImageToFile(const std::string& fileName, const std::string& ext) const;
    bool SaveImageToFile(const std::string& fileName, const std::string& ext);

    std::string FTag;
    std::function<void()> OnChange;  // after Assign and AssignTo

private:
    void Clear(bool clearImage, bool clearDrawRect);
    void TakeOrigin(std::unique_ptr<Gdiplus::Bitmap> bitmap, const GUID& format);
    void Examine();
    void Rebuild();
    bool SaveBitmap(Gdiplus::Bitmap* bitmap, const wchar_t* mime, const std::string& fileName) const;
    void Changed() const;

    GdiplusSession gdiplus_;  // before the bitmaps, so that it outlives them
    bool FLoaded = false;
    std::unique_ptr<Gdiplus::Bitmap> FOriginImage;
    std::unique_ptr<Gdiplus::Bitmap> FImage;
    bool FParsed = false;
    NinePatchExam exam_;  // the segments (FWidths, FHeights) and fixed totals of the marker ring
    NinePatchRect FOriginImageRect;
    GUID FImageFormat = {};
    NinePatchRect FImageRect;
    NinePatchRect FTextRect;
    NinePatchRect FDrawRect;
    int FClipEdgeWidth = 0;
    bool FNinePatchDraw = true;
    int FBlockCount = 1;
    int FcurrentBlockIdx = 1;
    std::vector<TNinePatchSize> FScaleWidths, FScaleHeights;
};

// The bit depth of a GDI bitmap that holds pictures of a GDI+ pixel format: 16 for the 16-bit
// formats, 24 for 24-bit RGB, 32 for the 32-bit ones, 1, 4 or 8 for the indexed ones, 0 for any
// other.
int BitmapBitsFor(Gdiplus::PixelFormat format);

}  // namespace nelto
