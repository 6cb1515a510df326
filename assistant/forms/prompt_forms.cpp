#include "assistant/forms/prompt_forms.h"

#include <objidl.h>
#include <gdiplus.h>

#include <memory>
#include <new>
#include <vector>

#include "assistant/forms/form_window.h"
#include "assistant/widgets/gdip_image.h"
#include "assistant/widgets/gdiplus_util.h"
#include "assistant/widgets/picture.h"
#include "common/win/handles.h"

namespace nelto {

namespace {

// The system's move loop, driven by the mouse as if the caption were held: Wine's loop moves the
// window only for the caption's hit-test code in the low digit.
constexpr WPARAM kMouseMove = SC_MOVE | HTCAPTION;

// A control's tag: whether the pointer is over it.
enum class ControlTag { Hover, Normal };

// The pictures built into the program.
constexpr wchar_t kSetupBackPicture[] = L"PROMPT_SETUP_BACK";
constexpr wchar_t kHintBackPicture[] = L"PROMPT_HINT_BACK";
constexpr wchar_t kSetupNormalPicture[] = L"PROMPT_SETUP_NORMAL";
constexpr wchar_t kSetupHoverPicture[] = L"PROMPT_SETUP_HOVER";
constexpr wchar_t kUninstallNormalPicture[] = L"PROMPT_UNINSTALL_NORMAL";
constexpr wchar_t kUninstallHoverPicture[] = L"PROMPT_UNINSTALL_HOVER";
constexpr wchar_t kClosePicture[] = L"PROMPT_CLOSE";
constexpr int kCloseSide = 27;

// Texts: "温馨提示", "若您需要咨询可重新下载办税服务中心哦~", "您是否真的要卸载在线咨询？", "我知道了",
// "确定", "取消".
constexpr wchar_t kHintTitle[] = L"\x6E29\x99A8\x63D0\x793A";
constexpr wchar_t kLastHintMessage[] =
    L"\x82E5\x60A8\x9700\x8981\x54A8\x8BE2\x53EF\x91CD\x65B0\x4E0B\x8F7D\x529E\x7A0E\x670D\x52A1\x4E2D\x5FC3\x54E6~";
constexpr wchar_t kConfirmMessage[] = L"\x60A8\x662F\x5426\x771F\x7684\x8981\x5378\x8F7D\x5728\x7EBF\x54A8\x8BE2\xFF1F";
constexpr wchar_t kLastHintButton[] = L"\x6211\x77E5\x9053\x4E86";
constexpr wchar_t kConfirmButton[] = L"\x786E\x5B9A";
constexpr wchar_t kCancelButton[] = L"\x53D6\x6D88";

// Colours of the drawn buttons.
const Gdiplus::Color kOrange(255, 255, 128, 64);
const Gdiplus::Color kOrangeHover(255, 225, 86, 22);
const Gdiplus::Color kCancelFill(255, 255, 255, 255);
const Gdiplus::Color kCancelHover(255, 231, 231, 231);
const Gdiplus::Color kCancelBorder(255, 221, 221, 221);
const Gdiplus::Color kCancelCaption(255, 125, 125, 125);
const Gdiplus::Color kWhite(255, 255, 255, 255);
const Gdiplus::Color kBlack(255, 0, 0, 0);
constexpr float kCornerRadius = 5;

// A picture built into the program, read through a memory stream as the nine-patch picture
// class reads its pictures.
void LoadPicture(TGdipImage& image, const wchar_t* name) { image.LoadFromResource(GetModuleHandleW(nullptr), name); }

// The picture rebuilt for its own size, drawn at x, y at that size.
void DrawPicture(Gdiplus::Graphics& g, TGdipImage& picture, int x, int y) {
    if (Gdiplus::Bitmap* image = picture.GetImage()) {
        g.DrawImage(image, x, y, static_cast<INT>(image->GetWidth()), static_cast<INT>(image->GetHeight()));
    }
}

// 宋体, and the CJK families a system without it may have.
std::unique_ptr<Gdiplus::FontFamily> SongFamily() {
    return FirstFontFamily({L"\x5B8B\x4F53", L"SimSun", L"NSimSun", L"Microsoft YaHei", L"WenQuanYi Micro Hei"});
}

Gdiplus::RectF RectOf(const PromptRect& r) {
    return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width), static_cast<float>(r.height)};
}

// A picture control of the window: where it is, what a click gives, and its hover tag.
struct PromptControl {
    PromptRect rect;
    int result;
    ControlTag tag = ControlTag::Normal;
    bool hovered() const { return tag == ControlTag::Hover; }
};

// The frame shared by the three prompts: the layered window, its background and close button,
// the hover tags, the drag band and the modal loop.
class TfrmPrompt : public TFormWindow {
public:
    int ShowModal(HWND owner);

protected:
    TfrmPrompt(const wchar_t* className, SIZE size, PromptRect band, PromptRect close, const wchar_t* background)
        : className_(className), size_(size), band_(band) {
        LoadPicture(background_, background);
        LoadPicture(closeSprite_, kClosePicture);
        controls_.push_back({close, kPromptClose});  // imgClose2
    }
    // Draws what lies over the background and the close button.
    virtual void DrawControls(Gdiplus::Graphics& g) = 0;

    GdiplusSession gdiplus_;  // before the bitmaps, so that it outlives them
    std::vector<PromptControl> controls_;

    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void WindowGone() override;

private:
    bool Register() const;
    void Present();
    int ControlAt(POINT p) const;
    void SetHover(int index);

    const wchar_t* className_;
    SIZE size_;
    PromptRect band_;
    TGdipImage background_;
    TGdipImage closeSprite_;
    int modalResult_ = 0;
    int pressed_ = -1;
    bool tracking_ = false;
};

bool TfrmPrompt::Register() const {
    WNDCLASSEXW wc = {};
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = className_;
    return RegisterFormClass(wc);
}

int TfrmPrompt::ShowModal(HWND owner) {
    if (!gdiplus_.ok() || !Register()) return kPromptClose;
    const POINT at = PromptOrigin(size_);
    // Popup and tool window, no owner at the system level (no taskbar button), topmost, layered.
    if (!CreateFormWindow(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, className_, kPromptCaption, WS_POPUP,
                          at.x, at.y, size_.cx, size_.cy, GetModuleHandleW(nullptr))) {
        return kPromptClose;
    }
    Present();  // FormShow
    const bool disableOwner = owner && IsWindow(owner) && IsWindowEnabled(owner);
    if (disableOwner) EnableWindow(owner, FALSE);
    ShowWindow(Window(), SW_SHOW);
    SetForegroundWindow(Window());
    while (modalResult_ == 0) {
        MSG msg;
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // the program's loop ends too
            modalResult_ = kPromptClose;
        } else if (got == -1) {
            modalResult_ = kPromptClose;
        } else {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // The owner first, so that it takes the activation back when the prompt goes.
    if (disableOwner) EnableWindow(owner, TRUE);
    DestroyFormWindow();
    return modalResult_;
}

void TfrmPrompt::WindowGone() {
    if (modalResult_ == 0) modalResult_ = kPromptClose;
}

LRESULT TfrmPrompt::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const POINT p = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    switch (message) {
    case WM_CLOSE:  // closed any other way: the close result, the loop destroys the window
        if (modalResult_ == 0) modalResult_ = kPromptClose;
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (!tracking_) {
            TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, window, 0};
            tracking_ = TrackMouseEvent(&track) != FALSE;
        }
        SetHover(ControlAt(p));
        return 0;
    case WM_MOUSELEAVE:
        tracking_ = false;
        SetHover(-1);
        return 0;
    case WM_LBUTTONDOWN: {
        const int control = ControlAt(p);
        if (control >= 0) {
            pressed_ = control;
            SetCapture(window);
        } else if (band_.Contains(p)) {  // Image2MouseDown
            ReleaseCapture();
            SendMessageW(window, WM_SYSCOMMAND, kMouseMove, 0);
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        const int pressed = pressed_;
        pressed_ = -1;
        if (GetCapture() == window) ReleaseCapture();
        if (pressed >= 0 && pressed == ControlAt(p) && modalResult_ == 0) modalResult_ = controls_[pressed].result;
        return 0;
    }
    case WM_CAPTURECHANGED:
        pressed_ = -1;
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

int TfrmPrompt::ControlAt(POINT p) const {
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        if (controls_[i].rect.Contains(p)) return static_cast<int>(i);
    }
    return -1;
}

// Mouse move and leave of the controls: every change of a tag redraws the window.
void TfrmPrompt::SetHover(int index) {
    bool changed = false;
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        const ControlTag tag = static_cast<int>(i) == index ? ControlTag::Hover : ControlTag::Normal;
        if (controls_[i].tag != tag) {
            controls_[i].tag = tag;
            changed = true;
        }
    }
    if (changed) Present();
}

// Draws the window into a premultiplied 32-bit picture and hands it to the system as the window's
// alpha image at its position.
void TfrmPrompt::Present() {
    if (!Window()) return;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size_.cx;
    info.bmiHeader.biHeight = -size_.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    UniqueBitmap dib(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!dib || !bits) return;
    {
        Gdiplus::Bitmap canvas(size_.cx, size_.cy, size_.cx * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(bits));
        Gdiplus::Graphics g(&canvas);
        g.Clear(Gdiplus::Color(0, 0, 0, 0));
        g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        g.SetTextRenderingHint(Gdiplus::TextRenderingHintClearTypeGridFit);
        DrawPicture(g, background_, 0, 0);
        const PromptControl& close = controls_.front();
        if (Gdiplus::Bitmap* sprite = closeSprite_.GetImage()) {
            const Gdiplus::Rect target(close.rect.x, close.rect.y, kCloseSide, kCloseSide);
            g.DrawImage(sprite, target, close.hovered() ? kCloseFrameHoverX : kCloseFrameNormalX, 0, kCloseSide,
                        kCloseSide, Gdiplus::UnitPixel);
        }
        DrawControls(g);
    }
    GdiFlush();
    RECT place = {};
    GetWindowRect(Window(), &place);
    const POINT at = {place.left, place.top};
    LayeredPicture picture;
    picture.bitmap = std::move(dib);
    picture.size = size_;
    PresentLayered(Window(), picture, &at);
}

// The install prompt: its text is part of the background.
class TfrmSetupAsk : public TfrmPrompt {
public:
    TfrmSetupAsk() : TfrmPrompt(kSetupAskClass, kSetupAskSize, kSetupAskBand, kSetupAskClose, kSetupBackPicture) {
        controls_.push_back({kSetupAskInstall, kPromptInstall});      // imgSetup
        controls_.push_back({kSetupAskUninstall, kPromptUninstall});  // imgUnInstall
        LoadPicture(setupNormal_, kSetupNormalPicture);
        LoadPicture(setupHover_, kSetupHoverPicture);
        LoadPicture(uninstallNormal_, kUninstallNormalPicture);
        LoadPicture(uninstallHover_, kUninstallHoverPicture);
    }

protected:
    void DrawControls(Gdiplus::Graphics& g) override {
        Draw(g, controls_[1], setupNormal_, setupHover_);
        Draw(g, controls_[2], uninstallNormal_, uninstallHover_);
    }

private:
    static void Draw(Gdiplus::Graphics& g, const PromptControl& control, TGdipImage& normal, TGdipImage& hover) {
        DrawPicture(g, control.hovered() && !hover.Empty() ? hover : normal, control.rect.x, control.rect.y);
    }

    TGdipImage setupNormal_, setupHover_, uninstallNormal_, uninstallHover_;
};

// The parting hint: title, message and one button drawn over the card.
class TfrmLastHint : public TfrmPrompt {
public:
    TfrmLastHint() : TfrmLastHint(kLastHintClass) { controls_.push_back({kLastHintOk, kPromptInstall}); }

protected:
    explicit TfrmLastHint(const wchar_t* className)
        : TfrmPrompt(className, kLastHintSize, kLastHintBand, kLastHintClose, kHintBackPicture) {}

    void DrawControls(Gdiplus::Graphics& g) override {
        Gdiplus::GraphicsPath path;
        OnDrawControl(g, path);
    }

    // The texts and buttons.
    virtual void OnDrawControl(Gdiplus::Graphics& g, Gdiplus::GraphicsPath& path) {
        DrawTexts(g, kLastHintMessage);
        DrawButton(g, path, controls_[1], kLastHintButton, false);
    }

    // Title at 32,32 (200 x 50, left-aligned) and the message at 12,85 (356 wide, centred).
    static void DrawTexts(Gdiplus::Graphics& g, const wchar_t* message) {
        const auto family = SongFamily();
        Gdiplus::Font font(family.get(), 12, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
        Gdiplus::SolidBrush black(kBlack);
        Gdiplus::StringFormat left;
        left.SetAlignment(Gdiplus::StringAlignmentNear);
        g.DrawString(kHintTitle, -1, &font, Gdiplus::RectF(32, 32, 200, 50), &left, &black);
        Gdiplus::StringFormat centred;
        centred.SetAlignment(Gdiplus::StringAlignmentCenter);
        g.DrawString(message, -1, &font, Gdiplus::RectF(12, 85, 356, 50), &centred, &black);
    }

    // A rectangle with 5-pixel rounded corners and its centred 10 pt caption: white on orange, or
    // (cancel) grey on white with a grey border.
    static void DrawButton(Gdiplus::Graphics& g, Gdiplus::GraphicsPath& path, const PromptControl& control,
                           const wchar_t* caption, bool cancel) {
        const Gdiplus::RectF r = RectOf(control.rect);
        path.Reset();
        AddRoundRect(path, r.X, r.Y, r.X + r.Width - 1, r.Y + r.Height - 1, 2 * kCornerRadius);
        const Gdiplus::Color fill = cancel ? (control.hovered() ? kCancelHover : kCancelFill)
                                           : (control.hovered() ? kOrangeHover : kOrange);
        Gdiplus::SolidBrush brush(fill);
        g.FillPath(&brush, &path);
        if (cancel) {
            Gdiplus::Pen border(kCancelBorder, 1);
            g.DrawPath(&border, &path);
        }
        const auto family = SongFamily();
        Gdiplus::Font font(family.get(), 10, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
        Gdiplus::StringFormat centred;
        centred.SetAlignment(Gdiplus::StringAlignmentCenter);
        centred.SetLineAlignment(Gdiplus::StringAlignmentCenter);
        Gdiplus::SolidBrush text(cancel ? kCancelCaption : kWhite);
        g.DrawString(caption, -1, &font, r, &centred, &text);
    }
};

// The confirmation: the hint's card with its own message and the buttons "确定" and "取消".
class TfrmConfirm : public TfrmLastHint {
public:
    TfrmConfirm() : TfrmLastHint(kConfirmClass) {
        controls_.push_back({kConfirmOk, kPromptInstall});   // imgSetup
        controls_.push_back({kConfirmCancel, kPromptClose});  // imgCancel
    }

protected:
    void OnDrawControl(Gdiplus::Graphics& g, Gdiplus::GraphicsPath& path) override {
        DrawTexts(g, kConfirmMessage);
        DrawButton(g, path, controls_[1], kConfirmButton, false);
        DrawButton(g, path, controls_[2], kCancelButton, true);
    }
};

template <typename Form>
int Show(HWND owner) {
    try {
        Form form;
        return form.ShowModal(owner);
    } catch (const std::bad_alloc&) {
        return kPromptClose;
    }
}

}  // namespace

POINT PromptOrigin(SIZE size) {
    return {(GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2, (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2};
}

int ShowSetupAsk(HWND owner) { return Show<TfrmSetupAsk>(owner); }
int ShowConfirm(HWND owner) { return Show<TfrmConfirm>(owner); }
int ShowLastHint(HWND owner) { return Show<TfrmLastHint>(owner); }

}  // namespace nelto
