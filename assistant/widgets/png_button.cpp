/*
 * Implements the windowless picture button on top of the state rules: a registry of live buttons,
 * repaint requests, painting, and the parent's mouse messages. Each setter changes a field and
 * then calls Invalidate, which goes to OnInvalidate or to InvalidateRect on the parent. A press
 * records the held mouse button in pressing_ and takes the parent's capture; release, disabling,
 * hiding and destruction give it back through ReleasePress or the destructor. SetDown collects the
 * states of every button of the same parent from the registry, lets SetButtonDown change them,
 * then repaints the ones it reports.
 */
#include "assistant/widgets/png_button.h"

#include <windowsx.h>

#include <algorithm>
#include <vector>

#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"

namespace nelto {
namespace {

// Frees the pens, brushes and fonts that painting creates when their holder leaves scope.
inline void DeleteGdiObjectFn(HGDIOBJ h) { ::DeleteObject(h); }
using UniqueGdiObject = UniqueResource<NullTraits<HGDIOBJ, DeleteGdiObjectFn>>;

// Every live button in the order made; a parent's buttons are its group members in that order.
// Buttons live on their parent's thread, which is the program's main thread.
std::vector<TPngButtonXE*>& AllButtons() {
    // Built on first use. Its order is construction order, which SetDown passes on as the sibling
    // order of a group.
    static std::vector<TPngButtonXE*> buttons;
    return buttons;
}

// ButtonPicture's four values (0 to 3) index pictures_[4] directly.
int Index(ButtonPicture which) { return static_cast<int>(which); }

// Selects an object into a device context for a scope.
class Selected {
public:
    // A null object selects nothing and restores nothing, so a failed CreateFontIndirectW leaves
    // the DC's current font in place.
    Selected(HDC dc, HGDIOBJ object) : dc_(dc), old_(object ? SelectObject(dc, object) : nullptr) {}
    ~Selected() {
        if (old_) SelectObject(dc_, old_);
    }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

// A double click counts as a press of the same button; any other message gives None.
ButtonMouse MouseOf(UINT msg) {
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
        return ButtonMouse::Left;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_RBUTTONUP:
        return ButtonMouse::Right;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
    case WM_MBUTTONUP:
        return ButtonMouse::Middle;
    default:
        return ButtonMouse::None;
    }
}

UniqueGdiObject MakeFont(HDC dc, const ButtonFont& font) {
    LOGFONTW lf = {};
    // The point size is converted to pixels at the DC's vertical DPI. For example, 9 points at 96
    // DPI gives MulDiv(9, 96, 72) = 12, so lfHeight is -12. A negative height asks for the
    // character height, not the cell height.
    lf.lfHeight = -MulDiv(font.size, GetDeviceCaps(dc, LOGPIXELSY), 72);
    lf.lfWeight = (font.style & kFontBold) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (font.style & kFontItalic) ? TRUE : FALSE;
    lf.lfUnderline = (font.style & kFontUnderline) ? TRUE : FALSE;
    lf.lfStrikeOut = (font.style & kFontStrikeOut) ? TRUE : FALSE;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = DEFAULT_QUALITY;
    const std::wstring name = Widen(font.name);
    // Truncates a longer face name to LF_FACESIZE characters, including the terminator.
    lstrcpynW(lf.lfFaceName, name.c_str(), LF_FACESIZE);
    return UniqueGdiObject(CreateFontIndirectW(&lf));
}

}  // namespace

// Copies font_'s defaults into the remembered values and into the three state fonts, so all four
// start equal.
TPngButtonXE::TPngButtonXE(HWND parent) : parent_(parent) {
    fontColor_ = font_.color;
    fontName_ = font_.name;
    fontSize_ = font_.size;
    fontStyle_ = font_.style;
    hoverFont_ = hitFont_ = disableFont_ = font_;
    AllButtons().push_back(this);
}

// Leaving the registry keeps later SetDown calls of siblings from reaching this object. The
// capture is released only while a press is held and the parent still owns it.
TPngButtonXE::~TPngButtonXE() {
    auto& all = AllButtons();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    if (pressing_ != ButtonMouse::None && parent_ && GetCapture() == parent_) {
        pressing_ = ButtonMouse::None;
        ReleaseCapture();
    }
}

// OnInvalidate wins over InvalidateRect; with neither a callback nor a parent, nothing is
// repainted.
void TPngButtonXE::Invalidate() {
    const RECT r = BoundsRect();
    if (OnInvalidate) {
        OnInvalidate(r);
    } else if (parent_) {
        InvalidateRect(parent_, &r, TRUE);
    }
}

// Invalidating before and after the change repaints both the old and the new area. Negative sizes
// become 0.
void TPngButtonXE::SetBounds(int left, int top, int width, int height) {
    Invalidate();
    left_ = left;
    top_ = top;
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    Invalidate();
}

// Disabling drops a held press, so a later release brings no click. ButtonEnabledChanged moves an
// enabled button off the disabled picture.
void TPngButtonXE::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (!enabled) ReleasePress();
    ButtonEnabledChanged(state_, enabled);
    Invalidate();
}

void TPngButtonXE::SetVisible(bool visible) {
    if (visible == visible_) return;
    Invalidate();
    visible_ = visible;
    // A hidden button gives up a held press and the capture.
    if (!visible) ReleasePress();
    Invalidate();
}

Gdiplus::Bitmap* TPngButtonXE::Picture(ButtonPicture which) const { return pictures_[Index(which)].get(); }

// The slot is replaced even when the copy fails, so a failed set leaves it empty.
bool TPngButtonXE::SetPicture(ButtonPicture which, Gdiplus::Bitmap& source) {
    pictures_[Index(which)] = CopyBitmap(source);
    Invalidate();
    return pictures_[Index(which)] != nullptr;
}

bool TPngButtonXE::SetPicture(ButtonPicture which, Gdiplus::Bitmap& source, int x, int y, int width, int height) {
    pictures_[Index(which)] = CopyBitmap(source, x, y, width, height);
    Invalidate();
    return pictures_[Index(which)] != nullptr;
}

bool TPngButtonXE::LoadPicture(ButtonPicture which, const std::string& path) {
    // A failed read also empties the slot.
    pictures_[Index(which)] = ReadBitmapFile(path);
    Invalidate();
    return pictures_[Index(which)] != nullptr;
}

void TPngButtonXE::ClearPicture(ButtonPicture which) {
    pictures_[Index(which)].reset();
    Invalidate();
}

void TPngButtonXE::QuickLoadImages(const std::string& imgPath, const std::string& normalImgName,
                                   const std::string& imgExt) {
    // Pictures whose files are missing stay as they were. The button takes the normal picture's
    // size only when that picture loaded, and it keeps its position.
    const ButtonImageFiles files = QuickLoadFileNames(imgPath, normalImgName, imgExt);
    if (FileExists(files.normal) && LoadPicture(ButtonPicture::Normal, files.normal)) {
        Gdiplus::Bitmap* normal = ImgNormal();
        SetBounds(left_, top_, static_cast<int>(normal->GetWidth()), static_cast<int>(normal->GetHeight()));
    }
    if (FileExists(files.hover)) LoadPicture(ButtonPicture::Hover, files.hover);
    if (FileExists(files.hit)) LoadPicture(ButtonPicture::Down, files.hit);
    if (FileExists(files.disable)) LoadPicture(ButtonPicture::Disable, files.disable);
}

void TPngButtonXE::SetCaption(const std::string& caption) {
    caption_ = caption;
    Invalidate();
}

void TPngButtonXE::SetFontColor(std::uint32_t colour) {
    fontColor_ = colour;
    // Overwrites any per-state customisation of the four fonts.
    for (ButtonFont* f : {&font_, &hoverFont_, &hitFont_, &disableFont_}) f->color = colour;
    Invalidate();
}

void TPngButtonXE::SetFontName(const std::string& name) {
    fontName_ = name;
    for (ButtonFont* f : {&font_, &hoverFont_, &hitFont_, &disableFont_}) f->name = name;
    Invalidate();
}

void TPngButtonXE::SetFontSize(int size) {
    fontSize_ = size;
    for (ButtonFont* f : {&font_, &hoverFont_, &hitFont_, &disableFont_}) f->size = size;
    Invalidate();
}

void TPngButtonXE::SetFontStyle(unsigned style) {
    fontStyle_ = style;
    for (ButtonFont* f : {&font_, &hoverFont_, &hitFont_, &disableFont_}) f->style = style;
    Invalidate();
}

void TPngButtonXE::SetBorderColor(std::uint32_t colour) {
    borderColour_ = colour;
    colours_.SetBorderColor(colour);
    Invalidate();
}

void TPngButtonXE::SetBackColor(std::uint32_t colour) {
    backColour_ = colour;
    colours_.SetBackColor(colour);
    Invalidate();
}

void TPngButtonXE::SetShowRedPoint(bool value) {
    showRedPoint_ = value;
    Invalidate();
}

void TPngButtonXE::SetDown(bool value) {
    // group and siblings are parallel: entry i of each is the same button of this parent, self
    // included. Without a parent both stay empty, and only this button's state can change.
    std::vector<TPngButtonXE*> group;
    std::vector<PngButtonState*> siblings;
    if (parent_) {
        for (TPngButtonXE* b : AllButtons()) {
            if (b->parent_ != parent_) continue;
            group.push_back(b);
            siblings.push_back(&b->state_);
        }
    }
    const std::vector<PngButtonState*> changed = SetButtonDown(state_, value, siblings);
    // changed holds self last. Self is skipped here and repainted once, at the end.
    for (PngButtonState* s : changed) {
        for (TPngButtonXE* b : group) {
            if (&b->state_ == s && b != this) b->Invalidate();
        }
    }
    if (!changed.empty()) Invalidate();
}

void TPngButtonXE::Paint(HDC dc) {
    if (!dc || !visible_) return;
    // PaintPicture may rewrite state_.current to Disable or Down. When that state's picture is
    // empty, the fallback rectangle is drawn even if other pictures exist.
    Gdiplus::Bitmap* picture = Picture(PaintPicture(state_, enabled_));
    if (picture) {
        const int pw = static_cast<int>(picture->GetWidth());
        const int ph = static_cast<int>(picture->GetHeight());
        // SetBounds invalidates, and the rest of this paint already uses the new width and height.
        if (autoSize_ && (pw != width_ || ph != height_)) SetBounds(left_, top_, pw, ph);
        // A non-floating caption goes under the picture, so opaque pixels of the picture hide it.
        if (!floatCaption_) DrawCaption(dc);
        // The picture at its own size at the button's origin, clipped to the button.
        Gdiplus::Graphics graphics(dc);
        graphics.SetClip(Gdiplus::Rect(left_, top_, width_, height_));
        graphics.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
        // Drawn unscaled. The clip cuts off a larger picture; a smaller one leaves the rest of the
        // button unpainted.
        graphics.DrawImage(picture, Gdiplus::Rect(left_, top_, pw, ph), 0, 0, pw, ph, Gdiplus::UnitPixel);
    } else {
        const ButtonFill fill = FallbackFill(state_, colours_);
        const ButtonRoundRect shape = FallbackShape(width_, height_, roundOffset_);
        // pen and brush are declared before the Selected holders, so they are destroyed after the
        // old objects are restored and are never deleted while still selected.
        UniqueGdiObject pen(CreatePen(PS_SOLID, 1, fill.border));
        UniqueGdiObject brush(CreateSolidBrush(fill.back));
        {
            Selected withPen(dc, pen.get());
            Selected withBrush(dc, brush.get());
            RoundRect(dc, left_ + shape.bounds.left, top_ + shape.bounds.top, left_ + shape.bounds.right,
                      top_ + shape.bounds.bottom, shape.corner, shape.corner);
        }
        // Drawn after the rectangle, so the caption sits on the fill.
        if (!floatCaption_) DrawCaption(dc);
    }
    if (showRedPoint_) {
        // For a width of 24, the dot's square is {14, 3, 21, 10}: 7 pixels near the top right
        // corner.
        const ButtonRect dot = RedDotRect(width_);
        UniqueGdiObject pen(CreatePen(PS_SOLID, 1, kRedDotColour));
        UniqueGdiObject brush(CreateSolidBrush(kRedDotColour));
        Selected withPen(dc, pen.get());
        Selected withBrush(dc, brush.get());
        Ellipse(dc, left_ + dot.left, top_ + dot.top, left_ + dot.right, top_ + dot.bottom);
    }
    // A floating caption is drawn last, over the picture and the dot.
    if (floatCaption_) DrawCaption(dc);
}

void TPngButtonXE::DrawCaption(HDC dc) {
    if (!showCaption_ || caption_.empty()) return;
    const ButtonFont* font = &font_;
    switch (CaptionFontRole(state_, enabled_)) {
    case ButtonFontRole::Disable: font = &disableFont_; break;
    case ButtonFontRole::Hit: font = &hitFont_; break;
    case ButtonFontRole::Hover: font = &hoverFont_; break;
    case ButtonFontRole::Normal: break;
    }
    UniqueGdiObject hfont = MakeFont(dc, *font);
    Selected withFont(dc, hfont.get());
    const std::wstring text = Widen(caption_);
    // GDI takes an int length, so the length is capped at INT_MAX.
    const int length = static_cast<int>(std::min<size_t>(text.size(), 0x7fffffff));
    SIZE extent = {0, 0};
    GetTextExtentPoint32W(dc, text.c_str(), length, &extent);
    // For a 24 × 24 button and a 40 × 12 text: x = (24 - 40) / 2 = -8, raised to 2, and y = 6.
    const ButtonPoint at = CaptionOrigin(width_, height_, extent.cx, extent.cy);
    // The background mode and text colour are put back afterwards for the parent's later drawing.
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour = SetTextColor(dc, font->color);
    TextOutW(dc, left_ + at.x, top_ + at.y, text.c_str(), length);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
}

void TPngButtonXE::ReleasePress() {
    if (pressing_ == ButtonMouse::None) return;
    // Cleared before ReleaseCapture, so the WM_CAPTURECHANGED it brings finds no press held. The
    // capture is released only when the parent holds it, never another window's.
    pressing_ = ButtonMouse::None;
    if (parent_ && GetCapture() == parent_) ReleaseCapture();
}

bool TPngButtonXE::MouseMessage(UINT msg, WPARAM, LPARAM lParam) {
    const POINT p = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    const RECT r = BoundsRect();
    // A hidden button counts as outside everywhere.
    const bool inside = visible_ && PtInRect(&r, p);
    switch (msg) {
    case WM_MOUSEMOVE:
        if (!enabled_ || !visible_) return false;
        if (inside) {
            // Only on entering: hover state, a request for the parent's WM_MOUSELEAVE, and a
            // repaint.
            if (!state_.mouseIn) {
                ButtonMouseEnter(state_);
                if (parent_) {
                    TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, parent_, 0};
                    TrackMouseEvent(&track);
                }
                Invalidate();
            }
            ButtonMouseMove(state_);
            return true;
        }
        if (state_.mouseIn) {
            ButtonMouseLeave(state_);
            Invalidate();
        }
        // Outside the button, a move still counts as taken while a press started on the button is
        // held.
        return pressing_ != ButtonMouse::None;
    case WM_MOUSELEAVE:
        if (state_.mouseIn) {
            ButtonMouseLeave(state_);
            Invalidate();
        }
        // Returns false so that the parent's other buttons can also handle the leave.
        return false;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
        if (!enabled_ || !inside) return false;
        ButtonMousePress(state_, MouseOf(msg));
        // The capture is taken only for the first held button. A second press replaces pressing_,
        // so releasing the first one is then not taken.
        if (pressing_ == ButtonMouse::None && parent_) SetCapture(parent_);
        pressing_ = MouseOf(msg);
        Invalidate();
        return true;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
        const ButtonMouse button = MouseOf(msg);
        // Only the release of the button recorded in pressing_ counts.
        if (pressing_ != button) return false;
        ReleasePress();
        ButtonMouseRelease(state_, button);
        Invalidate();
        // A click needs the left button released inside an enabled button. Releasing elsewhere
        // only restores the look.
        if (button == ButtonMouse::Left && inside && enabled_ && OnClick) OnClick();
        return true;
    }
    case WM_CAPTURECHANGED:
        // lParam names the window gaining capture. Losing it to another window drops the press
        // without a click.
        if (reinterpret_cast<HWND>(lParam) != parent_) pressing_ = ButtonMouse::None;
        return false;
    default:
        return false;
    }
}

}  // namespace nelto
