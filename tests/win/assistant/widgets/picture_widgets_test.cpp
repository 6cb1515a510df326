// The picture widgets on GDI+: the nine-patch picture class loading a PNG made here, rebuilding
// it for a wider drawing rectangle and for one block of a strip, saving by extension and
// assigning; the picture button painted in two states.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "assistant/widgets/gdip_image.h"
#include "assistant/widgets/gdiplus_util.h"
#include "assistant/widgets/picture.h"
#include "assistant/widgets/png_button.h"
#include "common/win/com.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

// Colours are 0xAARRGGBB. kClear is fully transparent, and the opaque black kMark draws the
// stretch markers on the picture's outer ring.
constexpr std::uint32_t kClear = 0x00000000;
constexpr std::uint32_t kMark = 0xFF000000;
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kGreen = 0xFF00FF00;
constexpr std::uint32_t kBlue = 0xFF0000FF;

// Each test gets its own GDI+ session and scratch folder.
class PictureWidgets : public ::testing::Test {
protected:
    // A PNG file of the ARGB rows given, written through the class itself.
    std::string WritePng(int w, int h, const std::vector<std::uint32_t>& argb, const std::string& name) {
        // argb is row-major, index y * w + x, and must hold w * h values.
        Gdiplus::Bitmap bitmap(w, h, PixelFormat32bppARGB);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) bitmap.SetPixel(x, y, Gdiplus::Color(argb[static_cast<std::size_t>(y) * w + x]));
        TGdipImage writer;
        writer.SetOriginImage(&bitmap);
        const std::string path = scratch_ / name;
        // The extension argument picks the encoder; here it is PNG.
        EXPECT_TRUE(writer.SaveOriginImageToFile(path, ".PNG"));
        return path;
    }

    // 12 x 12: markers "...####..." on row 0, all of column 0; inside red over the first fixed
    // segment (x 1..3), green over the stretch segment (4..7), blue over the last one (8..10).
    std::string NinePatchPng() {
        // 144 = 12 * 12 pixels, all transparent to begin with.
        std::vector<std::uint32_t> p(144, kClear);
        for (int x = 4; x <= 7; ++x) p[x] = kMark;
        for (int y = 1; y <= 10; ++y) {
            // Column 0 is marked on every inner row, so the whole inner height is the vertical
            // stretch span.
            p[y * 12] = kMark;
            for (int x = 1; x <= 10; ++x) p[y * 12 + x] = x <= 3 ? kRed : x <= 7 ? kGreen : kBlue;
        }
        return WritePng(12, 12, p, "nine.png");
    }

    // Returns 0x12345678 for a null bitmap or a failed read, a value none of the test colours
    // equals.
    static std::uint32_t At(Gdiplus::Bitmap* b, int x, int y) {
        Gdiplus::Color c;
        if (!b || b->GetPixel(x, y, &c) != Gdiplus::Ok) return 0x12345678;
        return c.GetValue();
    }

    // Declared first, so it is built before, and destroyed after, the other member.
    GdiplusSession gdiplus_;
    ScratchFolder scratch_;
};

// Our own pictures are decoded by the system's imaging component, loaded for the decode only: the
// pixels they were made of (colours premultiplied for the layered windows, straight for drawing),
// nothing for bytes that are no picture, and the component not left loaded (this case runs first).
TEST_F(PictureWidgets, OwnPicturesDecodeAsGdiplusDoesWithoutKeepingTheDecoderLoaded) {
    // Remembered so the check works whether or not something earlier already loaded the component.
    const bool loadedBefore = GetModuleHandleW(L"windowscodecs.dll") != nullptr;
    // A 3 x 2 picture, row-major, with half- and quarter-transparent pixels to exercise
    // premultiplication.
    const std::vector<std::uint32_t> argb = {kRed, 0x80FF8000, kClear, kBlue, 0x40102030, kGreen};
    // The PNG of these pixels, made without GDI+ (whose encoder would load the component for good).
    const std::string bytes(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52"
        "\x00\x00\x00\x03\x00\x00\x00\x02\x08\x06\x00\x00\x00\x9d\x74\x66"
        "\x1a\x00\x00\x00\x1e\x49\x44\x41\x54\x78\xda\x63\xf8\xcf\xc0\xf0"
        "\xff\x7f\x03\x43\x03\x03\x04\xfc\xff\x2f\xa0\x60\xe0\xc0\xf0\x9f"
        "\xe1\x3f\x00\x71\x7f\x08\x9a\x0a\x4b\x2e\x82\x00\x00\x00\x00\x49"
        "\x45\x4e\x44\xae\x42\x60\x82",
        87);
    // Allows each 8-bit channel to differ by 1, to absorb rounding in the decoder.
    const auto same = [](std::uint32_t a, std::uint32_t b) {
        for (int shift = 0; shift < 32; shift += 8) {
            const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
            if (d < -1 || d > 1) return false;
        }
        return true;
    };
    for (const bool premultiplied : {true, false}) {
        SCOPED_TRACE(premultiplied ? "premultiplied" : "straight");
        const auto pixels = DecodePixels(bytes, premultiplied);
        ASSERT_TRUE(pixels);
        // The decode must leave the component's loaded state as it found it.
        EXPECT_EQ(GetModuleHandleW(L"windowscodecs.dll") != nullptr, loadedBefore);
        ASSERT_EQ(pixels->width, 3u);
        ASSERT_EQ(pixels->height, 2u);
        // 3 * 2 pixels * 4 bytes.
        ASSERT_EQ(pixels->bgra.size(), 24u);
        for (std::size_t i = 0; i < argb.size(); ++i) {
            const std::uint32_t a = argb[i] >> 24;
            std::uint32_t want = argb[i];
            // Each colour channel is scaled by alpha with rounding. For 0x80FF8000, a = 128, red
            // becomes (255 * 128 + 127) / 255 = 128 and green (128 * 128 + 127) / 255 = 64, giving
            // 0x80804000.
            if (premultiplied) {
                want = a << 24;
                for (int shift = 0; shift < 24; shift += 8) want |= (((argb[i] >> shift) & 0xFF) * a + 127) / 255 << shift;
            }
            std::uint32_t got = 0;
            // On little-endian Windows, the bytes B, G, R, A read as 0xAARRGGBB.
            std::memcpy(&got, &pixels->bgra[i * 4], 4);
            EXPECT_TRUE(same(got, want)) << i << ": " << std::hex << got << " " << want;
        }
    }
    const auto own = DecodeOwnBitmap(bytes);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->GetPixelFormat(), PixelFormat32bppARGB);
    // i % 3 and i / 3 turn the row-major index into x and y.
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(same(At(own.get(), i % 3, i / 3), argb[static_cast<std::size_t>(i)])) << i;
    const LayeredPicture layered = DecodePicture(bytes);
    ASSERT_TRUE(layered);
    EXPECT_EQ(layered.size.cx, 3);
    EXPECT_EQ(layered.size.cy, 2);
    // Empty bytes, plain text and a PNG cut in half must all fail in each decoder.
    for (const std::string& junk : {std::string(), std::string("not a picture"), bytes.substr(0, bytes.size() / 2)}) {
        EXPECT_FALSE(DecodePixels(junk, true)) << junk.size();
        EXPECT_FALSE(DecodeOwnBitmap(junk)) << junk.size();
        EXPECT_FALSE(DecodePicture(junk)) << junk.size();
    }
    EXPECT_EQ(GetModuleHandleW(L"windowscodecs.dll") != nullptr, loadedBefore);
}

TEST_F(PictureWidgets, NinePatchPictureAtItsOwnSizeAndWidened) {
    TGdipImage image;
    // The nine-patch file is written into scratch_, and the stream case below reads it back.
    ASSERT_TRUE(image.LoadFromFile(NinePatchPng()));
    EXPECT_EQ(image.ImageFormat(), Gdiplus::ImageFormatPNG);
    Gdiplus::Bitmap* own = image.GetImage();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetWidth(), 9u);  // the ring and the last inner column go
    EXPECT_EQ(own->GetHeight(), 9u);
    // At its own size, the drawn picture is the rebuilt image itself.
    EXPECT_EQ(image.GetDrawImage(), own);
    const struct {
        int x;
        std::uint32_t argb;
    } ownCases[] = {{0, kRed}, {2, kRed}, {3, kGreen}, {6, kGreen}, {7, kBlue}, {8, kBlue}};
    // Row 4 lies inside. Red keeps columns 0..2, green 3..6 and blue 7..8.
    for (const auto& c : ownCases) EXPECT_EQ(At(own, c.x, 4), c.argb) << c.x;

    // 9 + 20 = 29 wide. The fixed parts keep their size (red 3 and blue 2 columns), so green
    // stretches over 29 - 5 = 24 columns, 3..26.
    image.SetWidth(image.Width() + 20);
    image.SetHeight(20);
    Gdiplus::Bitmap* wide = image.GetImage();
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->GetWidth(), 29u);
    EXPECT_EQ(wide->GetHeight(), 20u);
    const struct {
        int x, y;
        std::uint32_t argb;
    } wideCases[] = {{0, 0, kRed}, {2, 19, kRed}, {3, 0, kGreen}, {15, 10, kGreen}, {26, 19, kGreen},
                     {27, 0, kBlue}, {28, 19, kBlue}};
    for (const auto& c : wideCases) EXPECT_EQ(At(wide, c.x, c.y), c.argb) << c.x << "," << c.y;

    // The same picture through a stream.
    TGdipImage streamed;
    // The file bytes are loaded into a memory stream.
    const std::string bytes = ReadBytes(scratch_ / "nine.png");
    UniqueCom<IStream> stream(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
    stream->Seek(LARGE_INTEGER{{5, 0}}, STREAM_SEEK_SET, nullptr);  // read from position 0 all the same
    ASSERT_TRUE(streamed.LoadFromStream(stream.get()));
    ASSERT_NE(streamed.GetImage(), nullptr);
    EXPECT_EQ(streamed.GetImage()->GetWidth(), 9u);
}

TEST_F(PictureWidgets, OneBlockOfAStripIsRebuilt) {
    // 6 x 14, three blocks of 4 rows: red, green, blue.
    std::vector<std::uint32_t> p(6 * 14, kClear);
    // Top-row markers over x 1..4 and column 0 over rows 1..12 mark the whole inner area as
    // stretchable.
    for (int x = 1; x <= 4; ++x) p[x] = kMark;
    for (int y = 1; y <= 12; ++y) {
        p[y * 6] = kMark;
        // Blocks of four inner rows each: 1..4 red, 5..8 green, 9..12 blue.
        const std::uint32_t colour = y <= 4 ? kRed : y <= 8 ? kGreen : kBlue;
        for (int x = 1; x <= 4; ++x) p[y * 6 + x] = colour;
    }
    TGdipImage image;
    ASSERT_TRUE(image.LoadFromFile(WritePng(6, 14, p, "strip.png")));
    image.SetBlockCount(3);
    const struct {
        int block;
        std::uint32_t argb;
    } cases[] = {{2, kGreen}, {3, kBlue}, {1, kRed}, {7, kBlue}};
    // Blocks are asked for out of order, and block 7, beyond the three, also gives the blue block.
    for (const auto& c : cases) {
        Gdiplus::Bitmap* block = image.GetBlockImage(c.block);
        ASSERT_NE(block, nullptr) << c.block;
        EXPECT_EQ(block->GetHeight(), 3u) << c.block;
        EXPECT_EQ(At(block, 0, 0), c.argb) << c.block;
        EXPECT_EQ(At(block, 2, 2), c.argb) << c.block;
    }
}

TEST_F(PictureWidgets, PicturesThatAreNoNinePatchPicturesAreDrawnAsTheyAre) {
    TGdipImage nine;
    ASSERT_TRUE(nine.LoadFromFile(NinePatchPng()));
    // The "BM" check below shows the .bmp extension chose the BMP encoder.
    ASSERT_TRUE(nine.SaveToFile(scratch_ / "nine.bmp"));
    EXPECT_EQ(ReadBytes(scratch_ / "nine.bmp").substr(0, 2), "BM");

    // Opaque everywhere, with no transparent ring for markers, so it is no nine-patch picture.
    std::vector<std::uint32_t> opaque(36, kRed);
    const struct {
        const char* what;
        std::string path;
    } cases[] = {{"bmp", scratch_ / "nine.bmp"}, {"opaque corner", WritePng(6, 6, opaque, "opaque.png")}};
    for (const auto& c : cases) {
        TGdipImage image;
        ASSERT_TRUE(image.LoadFromFile(c.path)) << c.what;
        // The original is drawn unchanged, with no rebuilt image and no nine-patch drawing.
        EXPECT_EQ(image.GetDrawImage(), image.OriginImage()) << c.what;
        EXPECT_TRUE(image.Empty()) << c.what;
        EXPECT_FALSE(image.NinePatchDraw()) << c.what;
    }
}

TEST_F(PictureWidgets, SavingByExtension) {
    TGdipImage image;
    ASSERT_TRUE(image.LoadFromFile(NinePatchPng()));
    // Preset, so the later empty value shows that success clears the error.
    std::string error = "x";
    EXPECT_FALSE(image.SaveToFile(scratch_ / "out.txt", &error));
    EXPECT_EQ(error, "不支持的保存格式:.txt");
    EXPECT_FALSE(FileExists(scratch_ / "out.txt"));
    // Upper case and a trailing space in the extension still choose the PNG encoder.
    ASSERT_TRUE(image.SaveToFile(scratch_ / "out.PNG ", &error));
    EXPECT_EQ(error, "");
    TGdipImage back;
    ASSERT_TRUE(back.LoadFromFile(scratch_ / "out.PNG "));
    // SaveToFile writes the original picture, markers included, so it reads back 12 wide.
    EXPECT_EQ(back.OriginImage()->GetWidth(), 12u);
    EXPECT_EQ(back.ImageFormat(), Gdiplus::ImageFormatPNG);
    // The rebuilt picture on its own; an extension without an encoder writes nothing.
    ASSERT_TRUE(image.SaveImageToFile(scratch_ / "rebuilt.bmp", "BMP"));
    TGdipImage rebuilt;
    ASSERT_TRUE(rebuilt.LoadFromFile(scratch_ / "rebuilt.bmp"));
    // SaveImageToFile wrote the rebuilt 9-wide picture.
    EXPECT_EQ(rebuilt.OriginImage()->GetWidth(), 9u);
    EXPECT_FALSE(image.SaveOriginImageToFile(scratch_ / "x.gif", "gif"));
    EXPECT_FALSE(FileExists(scratch_ / "x.gif"));
}

TEST_F(PictureWidgets, AssignTakesTheSourceImage) {
    TGdipImage image, copy;
    ASSERT_TRUE(image.LoadFromFile(NinePatchPng()));
    int changes = 0;
    // Counts change notifications; both Assign calls below must fire once each.
    copy.OnChange = [&] { ++changes; };
    copy.Assign(&image);
    ASSERT_TRUE(copy.Loaded());
    EXPECT_NE(copy.OriginImage(), image.OriginImage());  // a copy, not shared
    ASSERT_NE(copy.GetImage(), nullptr);
    EXPECT_EQ(At(copy.GetImage(), 4, 4), kGreen);
    TGdipImage target;
    // The target receives the rebuilt picture, not the 12-wide original.
    image.AssignTo(target);
    EXPECT_EQ(target.GetImage()->GetWidth(), 9u);
    // A GDI bitmap of the rebuilt picture.
    UniqueBitmap gdi = image.AssignToBitmap();
    BITMAP info = {};
    ASSERT_TRUE(gdi && GetObjectW(gdi.get(), sizeof info, &info));
    EXPECT_EQ(info.bmWidth, 9);
    // Assigning null unloads the picture and still counts as a change.
    copy.Assign(nullptr);
    EXPECT_FALSE(copy.Loaded());
    EXPECT_TRUE(copy.Empty());
    EXPECT_EQ(changes, 2);
}

// A window for the button to belong to, and a bitmap to paint on from its device context.
class ButtonCanvas {
public:
    ButtonCanvas() {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"NeltoPictureWidgetsTest";
        // The result is ignored: in a second test the class already exists, and creating the
        // window still uses it.
        RegisterClassW(&wc);
        window_.reset(CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr,
                                      wc.hInstance, nullptr));
        // The window's device context serves only as the pattern for a 64 x 64 memory context and
        // bitmap.
        WindowDC screen(window_.get());
        memory_.reset(CreateCompatibleDC(screen.get()));
        bitmap_.reset(CreateCompatibleBitmap(screen.get(), 64, 64));
        // The previous object is kept so the destructor can select it back, leaving the bitmap
        // unselected when it is deleted after the destructor body.
        old_ = SelectObject(memory_.get(), bitmap_.get());
    }
    ~ButtonCanvas() { SelectObject(memory_.get(), old_); }
    HWND window() const { return window_.get(); }
    HDC dc() const { return memory_.get(); }
    COLORREF Pixel(int x, int y) const { return GetPixel(memory_.get(), x, y); }

private:
    UniqueWindow window_;
    UniqueMemoryDC memory_;
    UniqueBitmap bitmap_;
    HGDIOBJ old_ = nullptr;
};

TEST_F(PictureWidgets, ButtonPaintsItsStateColours) {
    ButtonCanvas canvas;
    ASSERT_NE(canvas.window(), nullptr);
    TPngButtonXE button(canvas.window());
    button.SetBounds(0, 0, 24, 24);
    // The canvas is cleared to black before each paint, so any pixel the button did not draw reads
    // as black.
    const auto paint = [&] {
        RECT all = {0, 0, 64, 64};
        FillRect(canvas.dc(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        button.Paint(canvas.dc());
    };
    paint();
    EXPECT_EQ(canvas.Pixel(12, 12), RGB(0xF7, 0xF7, 0xF7));  // normal fill
    EXPECT_EQ(canvas.Pixel(30, 12), RGB(0, 0, 0));           // nothing outside
    // A press inside the 24 x 24 bounds switches the button to its pressed fill.
    button.MouseMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(12, 12));
    paint();
    EXPECT_EQ(canvas.Pixel(12, 12), RGB(0xE0, 0xE0, 0xE0));  // pressed fill
    // The release lands outside the bounds, and the next paint shows the normal fill again.
    button.MouseMessage(WM_LBUTTONUP, 0, MAKELPARAM(40, 40));
    button.SetShowRedPoint(true);
    paint();
    EXPECT_EQ(canvas.Pixel(12, 12), RGB(0xF7, 0xF7, 0xF7));
    EXPECT_EQ(canvas.Pixel(17, 6), RGB(0xFF, 0, 0));  // the dot in 14..21 x 3..10
}

}  // namespace
}  // namespace nelto::test
