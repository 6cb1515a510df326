#pragma once
// TPngButtonXE: a windowless picture button painted on its parent's surface. It shows one of four
// pictures (normal, hover, pressed, disabled), or without a picture a rounded rectangle in the
// state's colours; it can draw a centred caption and a red notification dot, and it can be one of
// a group of toggle buttons (GroupIndex > 0, Down).
//
// How a parent hosts it (all on the parent's thread):
//   TPngButtonXE close(hwnd);                 // hwnd: the parent window
//   close.SetBounds(x, y, 16, 16);            // in the parent's client coordinates
//   close.SetPicture(ButtonPicture::Normal, sprite, 0, 0, 16, 16);   // cells cut from a sprite
//   close.SetPicture(ButtonPicture::Hover, sprite, 16, 0, 16, 16);   // (the button keeps copies)
//   close.OnClick = [&] { ... };              // a left press released over the button
//   WM_PAINT:   close.Paint(paintDc);         // after painting the parent's background
//   every WM_MOUSEMOVE, WM_MOUSELEAVE, WM_xBUTTONDOWN/UP, WM_CAPTURECHANGED:
//               if (close.MouseMessage(msg, wParam, lParam)) return 0;
// The button takes the mouse capture of the parent while a button is held on it and asks for the
// parent's WM_MOUSELEAVE (TrackMouseEvent). When its look changes it invalidates its rectangle of
// the parent (InvalidateRect, erasing), or calls OnInvalidate instead when that is set (for
// layered parents that repaint themselves). GDI+ is started by the button itself.

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "assistant/widgets/png_button_rules.h"
#include "assistant/widgets/gdiplus_util.h"

namespace nelto {

class TPngButtonXE {
public:
    // parent: the window the button paints on and whose mouse messages it is given. Buttons with
    // the same parent form its groups, in the order they were made.
    explicit TPngButtonXE(HWND parent);
    ~TPngButtonXE();
    TPngButtonXE(const TPngButtonXE&) = delete;
    TPngButtonXE& operator=(const TPngButtonXE&) = delete;

    HWND Parent() const { return parent_; }

    // Geometry in the parent's client coordinates; 24 × 24 at 0,0 after construction.
    void SetBounds(int left, int top, int width, int height);
    RECT BoundsRect() const { return {left_, top_, left_ + width_, top_ + height_}; }
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);

    // The pictures (ImgNormal, ImgHover, ImgDown, ImgDisable): null while empty. The setters keep
    // a copy (of the cell x, y, width × height of source, or all of it); false, and the picture
    // left empty, when the cell is not inside source. LoadPicture reads a file (UTF-8 path).
    Gdiplus::Bitmap* Picture(ButtonPicture which) const;
    bool SetPicture(ButtonPicture which, Gdiplus::Bitmap& source);
    bool SetPicture(ButtonPicture which, Gdiplus::Bitmap& source, int x, int y, int width, int height);
    bool LoadPicture(ButtonPicture which, const std::string& path);
    void ClearPicture(ButtonPicture which);
    Gdiplus::Bitmap* ImgNormal() const { return Picture(ButtonPicture::Normal); }
    Gdiplus::Bitmap* ImgHover() const { return Picture(ButtonPicture::Hover); }
    Gdiplus::Bitmap* ImgDown() const { return Picture(ButtonPicture::Down); }
    Gdiplus::Bitmap* ImgDisable() const { return Picture(ButtonPicture::Disable); }

    // Loads, each only when its file exists, path + name + ext into the normal picture (the
    // button then takes its size), and the names with "_hover", "_hit" and "_disable" into the
    // hover, pressed and disabled pictures.
    void QuickLoadImages(const std::string& imgPath, const std::string& normalImgName, const std::string& imgExt);

    // Caption and fonts: Font serves the normal state, the others their states.
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    ButtonFont& Font() { return font_; }
    ButtonFont& HoverFont() { return hoverFont_; }
    ButtonFont& HitFont() { return hitFont_; }
    ButtonFont& DisableFont() { return disableFont_; }
    // Set the attribute on all four fonts (and remember the value).
    void SetFontColor(std::uint32_t colour);
    void SetFontName(const std::string& name);
    void SetFontSize(int size);
    void SetFontStyle(unsigned style);
    std::uint32_t FontColor() const { return fontColor_; }
    const std::string& FontName() const { return fontName_; }
    int FontSize() const { return fontSize_; }
    unsigned FontStyle() const { return fontStyle_; }

    // Colours (0x00BBGGRR). BorderColor/BackColor set all four frames or fills.
    PngButtonColors& Colors() { return colours_; }
    void SetBorderColor(std::uint32_t colour);
    void SetBackColor(std::uint32_t colour);
    std::uint32_t BorderColor() const { return borderColour_; }
    std::uint32_t BackColor() const { return backColour_; }

    int RoundOffset() const { return roundOffset_; }
    void SetRoundOffset(int value) { roundOffset_ = value; }
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool value) { autoSize_ = value; }
    bool ShowCaption() const { return showCaption_; }
    void SetShowCaption(bool value) { showCaption_ = value; }
    bool FloatCaption() const { return floatCaption_; }
    void SetFloatCaption(bool value) { floatCaption_ = value; }
    bool ShowRedPoint() const { return showRedPoint_; }
    void SetShowRedPoint(bool value);  // repaints
    std::int32_t GroupIndex() const { return state_.groupIndex; }
    void SetGroupIndex(std::int32_t value) { state_.groupIndex = value; }
    bool AllowAllUp() const { return state_.allowAllUp; }
    void SetAllowAllUp(bool value) { state_.allowAllUp = value; }
    bool Down() const { return state_.down; }
    // Without a group (index 0) a button is never down; a down group button is released by
    // itself only with AllowAllUp; going down releases the rest of its group.
    void SetDown(bool value);
    const std::string& Data() const { return data_; }
    void SetData(const std::string& value) { data_ = value; }

    const PngButtonState& State() const { return state_; }

    // Paints the button at its bounds onto the parent's device context.
    void Paint(HDC dc);

    // A mouse message of the parent (coordinates in its client area). True when the button took
    // it (a press on it, its release, a move over it): the parent then does nothing more with it.
    bool MouseMessage(UINT msg, WPARAM wParam, LPARAM lParam);

    std::function<void()> OnClick;
    std::function<void(const RECT&)> OnInvalidate;

    // Asks for a repaint of the button's rectangle.
    void Invalidate();

private:
    void DrawCaption(HDC dc);
    void ReleasePress();

    GdiplusSession gdiplus_;  // before the pictures: outlives them
    HWND parent_;
    int left_ = 0, top_ = 0, width_ = 24, height_ = 24;
    bool enabled_ = true;
    bool visible_ = true;
    PngButtonState state_;
    std::unique_ptr<Gdiplus::Bitmap> pictures_[4];
    PngButtonColors colours_;
    int roundOffset_ = 5;
    bool autoSize_ = false;
    bool showCaption_ = false;
    bool floatCaption_ = true;
    bool showRedPoint_ = false;
    std::string caption_;
    std::string data_;
    ButtonFont font_, hoverFont_, hitFont_, disableFont_;
    std::uint32_t fontColor_ = 0;
    std::string fontName_;
    int fontSize_ = 0;
    unsigned fontStyle_ = 0;
    std::uint32_t borderColour_ = 0, backColour_ = 0;
    ButtonMouse pressing_ = ButtonMouse::None;  // the button held on it (mouse captured)
};

}  // namespace nelto
