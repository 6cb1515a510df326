#include "assistant/forms/biz_hint_form.h"

#include <objidl.h>
#include <gdiplus.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "assistant/biz_hint_rules.h"
#include "assistant/forms/form_window.h"
#include "assistant/forms/main_form.h"
#include "assistant/widgets/gdiplus_util.h"
#include "assistant/win/host_json.h"
#include "assistant/widgets/picture.h"
#include "assistant/widgets/png_button.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/ini_file.h"
#include "common/win/unicode.h"

namespace nelto {

namespace {

constexpr UINT_PTR kTimer1 = 1;
constexpr UINT kTimer1Interval = 100;
constexpr wchar_t kIconPicture[] = L"BIZHINT_ICON";
constexpr wchar_t kClosePicture[] = L"BIZHINT_CLOSE";

// Colours of the bubble.
const Gdiplus::Color kBodyColour(255, 222, 235, 255);
const Gdiplus::Color kLinkColour(255, 80, 127, 242);
const Gdiplus::Color kLinkHoverColour(255, 255, 128, 64);
const Gdiplus::Color kTitleColour(255, 255, 127, 46);

constexpr POINT kLabelAt[kBizHintLabels] = {{30, 70}, {30, 100}, {30, 130}};
constexpr POINT kTitleAt = {89, 39};
constexpr int kCloseSide = 16;

struct LinkLabel {
    std::wstring text;
    std::string link;
    bool visible = false;
    Gdiplus::RectF bounds;  // where its text was drawn, for the pointer
};

// The bubble's state (one window per process, created on first need, kept until the program ends).
struct TfrmBizHint : TFormWindow {
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    GdiplusSession gdiplus;
    bool FArrowIsLeft = true;
    int FArrowY = 20;
    RECT FLastRect = {0, 0, 0, 0};
    POINT at = {0, 0};
    std::unique_ptr<Gdiplus::Bitmap> Image1;
    std::unique_ptr<TPngButtonXE> btnClose;  // on pnlClose
    std::array<LinkLabel, kBizHintLabels> labels;
    int hoverLabel = -1;
    int pressedLabel = -1;
    bool tracking = false;
};

TfrmBizHint* frmBizHint = nullptr;
std::optional<std::string> lastdt;  // month of the last user close, read once per process

// The first CJK family the system has: the Chinese UI fonts, then the one the Wine prefix brings.
std::unique_ptr<Gdiplus::FontFamily> CjkFamily() {
    return FirstFontFamily({L"Microsoft YaHei", L"SimSun", L"\x5B8B\x4F53", L"WenQuanYi Micro Hei"});
}

RECT CloseRect() {
    const int left = kBizHintWidth - 35, top = 39;
    return {left, top, left + kCloseSide, top + kCloseSide};
}

// FormPaint: the bubble drawn into a premultiplied picture for the layered window.
void FormPaint(TfrmBizHint& form, Gdiplus::Graphics& g) {
    const int width = kBizHintWidth, height = kBizHintHeight;
    Gdiplus::SolidBrush body(kBodyColour);
    Gdiplus::Pen pen(kBodyColour, 1);
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    // Behind the icon, then the body and the line under the title.
    g.FillEllipse(&body, 23, 4, 64 - 23, 88 - 4);
    Gdiplus::GraphicsPath path;
    AddRoundRect(path, 10, 32, static_cast<float>(width - 10), static_cast<float>(height - 10), 10);
    g.FillPath(&body, &path);
    g.SetSmoothingMode(Gdiplus::SmoothingModeNone);
    g.DrawLine(&pen, 24, 32, 88, 32);
    // The arrow toward the button: six pairs of lines from the edge outwards, then its outline.
    const int edge = form.FArrowIsLeft ? 10 : width - 11;
    const int out = form.FArrowIsLeft ? -1 : 1;
    const int y = form.FArrowY;
    for (int i = 0; i <= 5; ++i) {
        g.DrawLine(&pen, edge, y + i, edge + out * i, y + i);
        g.DrawLine(&pen, edge, y + 10 - i, edge + out * i, y + 10 - i);
    }
    g.DrawLine(&pen, edge, y, edge + out * 5, y + 5);
    g.DrawLine(&pen, edge + out * 5, y + 5, edge, y + 10);
    g.DrawLine(&pen, edge, y + 1, edge, y + 10);
    // Image1 at 30,5.
    if (form.Image1) g.DrawImage(form.Image1.get(), 30, 5, 74, 79);

    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
    const auto family = CjkFamily();
    Gdiplus::Font title(family.get(), 11, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);  // 8 pt
    Gdiplus::SolidBrush titleBrush(kTitleColour);
    g.DrawString(L"\x5E38\x89C1\x95EE\x9898", -1, &title, Gdiplus::PointF(kTitleAt.x, kTitleAt.y), &titleBrush);
    Gdiplus::Font font(family.get(), 12, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);  // 9 pt
    for (int i = 0; i < kBizHintLabels; ++i) {
        LinkLabel& label = form.labels[i];
        label.bounds = {};
        if (!label.visible || label.text.empty()) continue;
        const Gdiplus::PointF origin(static_cast<float>(kLabelAt[i].x), static_cast<float>(kLabelAt[i].y));
        // The label ends at the bubble's right edge.
        const Gdiplus::RectF room(origin.X, origin.Y, static_cast<float>(width - 20 - kLabelAt[i].x), 18);
        Gdiplus::StringFormat format;
        format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
        format.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
        g.MeasureString(label.text.c_str(), -1, &font, room, &format, &label.bounds);
        Gdiplus::SolidBrush brush(i == form.hoverLabel ? kLinkHoverColour : kLinkColour);
        g.DrawString(label.text.c_str(), -1, &font, room, &format, &brush);
    }
    // pnlClose, in the body's colour, under btnClose.
    const RECT close = CloseRect();
    g.FillRectangle(&body, static_cast<INT>(close.left), static_cast<INT>(close.top), kCloseSide, kCloseSide);
}

// btnClose paints with GDI on the picture; the panel under it is opaque, so is what it painted.
void PaintCloseButton(TfrmBizHint& form, HBITMAP dib, void* bits) {
    if (!form.btnClose) return;
    UniqueMemoryDC memory(CreateCompatibleDC(nullptr));
    if (!memory) return;
    HGDIOBJ old = SelectObject(memory.get(), dib);
    form.btnClose->Paint(memory.get());
    SelectObject(memory.get(), old);
    GdiFlush();
    const RECT close = CloseRect();
    auto* pixels = static_cast<std::uint32_t*>(bits);
    for (LONG y = close.top; y < close.bottom; ++y) {
        for (LONG x = close.left; x < close.right; ++x) pixels[y * kBizHintWidth + x] |= 0xFF000000u;
    }
}

// Draws the bubble and hands the picture to the layered window at its place.
void Present(TfrmBizHint& form) {
    if (!form.Window() || !form.gdiplus.ok()) return;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kBizHintWidth;
    info.bmiHeader.biHeight = -kBizHintHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    UniqueBitmap dib(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!dib || !bits) return;
    {
        Gdiplus::Bitmap canvas(kBizHintWidth, kBizHintHeight, kBizHintWidth * 4, PixelFormat32bppPARGB,
                               static_cast<BYTE*>(bits));
        Gdiplus::Graphics g(&canvas);
        g.Clear(Gdiplus::Color(0, 0, 0, 0));
        FormPaint(form, g);
    }
    GdiFlush();
    PaintCloseButton(form, dib.get(), bits);
    LayeredPicture picture;
    picture.bitmap = std::move(dib);
    picture.size = {kBizHintWidth, kBizHintHeight};
    PresentLayered(form.Window(), picture, &form.at);
}

void MoveTo(TfrmBizHint& form, POINT at) {
    form.at = at;
    SetWindowPos(form.Window(), nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ResetPos: beside the button, the arrow pointing at it.
void ResetPos(TfrmBizHint& form, const RECT& rect) {
    form.FLastRect = rect;
    const BizHintPlacement at = PlaceBizHint({rect.left, rect.top, rect.right, rect.bottom}, kBizHintWidth,
                                             kBizHintHeight, {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
    form.FArrowIsLeft = at.arrowIsLeft;
    form.FArrowY = at.arrowY;
    MoveTo(form, {at.x, at.y});
}

// goShow: the first three links on the labels, the others empty and hidden.
void goShow(TfrmBizHint& form, const std::vector<BizLink>& data) {
    for (LinkLabel& label : form.labels) label = {};
    for (std::size_t i = 0; i < data.size() && i < form.labels.size(); ++i) {
        form.labels[i].text = Widen(data[i].name);
        form.labels[i].link = data[i].url;
        form.labels[i].visible = true;
    }
    form.hoverLabel = form.pressedLabel = -1;
}

// "[close] kill" follows the bubble; it is written only when that changes (the program hides a
// hidden bubble at every tick without a client).
void SetKill(bool open) {
    if (Flastkill() == open) return;
    SetFlastkill(open);
    (void)IniWriteBool(QanuVomdSettingsFile(), "close", "kill", open);
}

// Timer1 runs only while the bubble shows.
void HideBubble(TfrmBizHint& form) {
    KillTimer(form.Window(), kTimer1);
    ShowWindow(form.Window(), SW_HIDE);
}

int LabelAt(const TfrmBizHint& form, POINT p) {
    for (int i = 0; i < kBizHintLabels; ++i) {
        const LinkLabel& label = form.labels[i];
        if (!label.visible || label.text.empty()) continue;
        const Gdiplus::RectF& b = label.bounds;
        if (p.x >= b.X && p.x < b.X + b.Width && p.y >= b.Y && p.y < b.Y + b.Height) return i;
    }
    return -1;
}

// lblClick: the link goes to the main window, which frees the record.
void lblClick(const TfrmBizHint& form, int index) {
    const std::string& link = form.labels[index].link;
    if (link.empty()) return;
    auto record = std::make_unique<TEventDatas>(TEventDatas{link});
    if (PostMessageW(MainFormWindow(), WM_VOMD_USER_URL, reinterpret_cast<WPARAM>(record.get()), 0)) record.release();
}

void btnCloseClick(TfrmBizHint& form) {
    UpdataClose();
    HideBubble(form);
}

void MouseMove(TfrmBizHint& form, POINT p) {
    if (!form.tracking) {
        TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, form.Window(), 0};
        form.tracking = TrackMouseEvent(&track) != FALSE;
    }
    const int hover = LabelAt(form, p);  // lblMouseEnter / lblMouseLeave
    if (hover != form.hoverLabel) {
        form.hoverLabel = hover;
        Present(form);
    }
}

LRESULT BizHintMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TfrmBizHint* form = frmBizHint && frmBizHint->Window() == window ? frmBizHint : nullptr;
    if (!form) return DefWindowProcW(window, message, wParam, lParam);
    const POINT p = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    switch (message) {
    case WM_MOUSEMOVE:
    case WM_MOUSELEAVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_CAPTURECHANGED:
        if (form->btnClose && form->btnClose->MouseMessage(message, wParam, lParam)) {
            if (message == WM_MOUSEMOVE && form->hoverLabel >= 0) {
                form->hoverLabel = -1;
                Present(*form);
            }
            return 0;
        }
        break;
    default:
        break;
    }
    switch (message) {
    case WM_TIMER:  // Timer1Timer: kept in front of its siblings while it shows
        if (wParam == kTimer1) {
            KillTimer(window, kTimer1);
            if (IsWindowVisible(window)) {
                SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
                SetTimer(window, kTimer1, kTimer1Interval, nullptr);
            }
        }
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        Present(*form);
        return 0;
    }
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_SETCURSOR:
        if (LOWORD(lParam) == HTCLIENT) {
            POINT at;
            GetCursorPos(&at);
            ScreenToClient(window, &at);
            SetCursor(LoadCursorW(nullptr, LabelAt(*form, at) >= 0 ? MAKEINTRESOURCEW(32649) : IDC_ARROW));
            return TRUE;
        }
        break;
    case WM_MOUSEMOVE:
        MouseMove(*form, p);
        return 0;
    case WM_MOUSELEAVE:
        form->tracking = false;
        if (form->hoverLabel >= 0) {
            form->hoverLabel = -1;
            Present(*form);
        }
        return 0;
    case WM_LBUTTONDOWN:
        form->pressedLabel = LabelAt(*form, p);
        if (form->pressedLabel >= 0) SetCapture(window);
        return 0;
    case WM_LBUTTONUP: {
        if (GetCapture() == window) ReleaseCapture();
        const int pressed = form->pressedLabel;
        form->pressedLabel = -1;
        if (pressed >= 0 && pressed == LabelAt(*form, p)) lblClick(*form, pressed);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT TfrmBizHint::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return BizHintMessage(window, message, wParam, lParam);
}

// FormCreate: the window and its pictures cut from the program's resources (Timer1 starts with a show).
TfrmBizHint* CreateBizHint() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc = {};
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kBizHintFormClass;
    if (!TFormWindow::RegisterFormClass(wc)) return nullptr;
    auto form = std::make_unique<TfrmBizHint>();
    if (!form->gdiplus.ok()) return nullptr;
    form->Image1 = DecodeOwnBitmap(ResourceBytes(instance, kIconPicture));
    // Layered with per-pixel alpha: only the bubble shows. Topmost, no taskbar button, never active.
    if (!form->CreateFormWindow(WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE,
                                kBizHintFormClass, L"\x7528\x6237\x5F15\x5BFC\x754C\x9762", WS_POPUP, 0, 0,
                                kBizHintWidth, kBizHintHeight, instance)) {
        return nullptr;
    }
    // btnClose: the four 16 x 16 cells of the sprite's first row.
    form->btnClose = std::make_unique<TPngButtonXE>(form->Window());
    const RECT close = CloseRect();
    form->btnClose->SetBounds(close.left, close.top, kCloseSide, kCloseSide);
    if (const auto sprite = DecodeOwnBitmap(ResourceBytes(instance, kClosePicture))) {
        const ButtonPicture states[] = {ButtonPicture::Normal, ButtonPicture::Hover, ButtonPicture::Down,
                                        ButtonPicture::Disable};
        for (int i = 0; i < 4; ++i) form->btnClose->SetPicture(states[i], *sprite, i * kCloseSide, 0, kCloseSide, kCloseSide);
    }
    TfrmBizHint* raw = form.get();
    form->btnClose->OnInvalidate = [raw](const RECT&) { Present(*raw); };
    form->btnClose->OnClick = [raw] { btnCloseClick(*raw); };
    return form.release();  // lives until the program ends
}

}  // namespace

std::string CurrentMonth() {
    if (const auto month = MonthOverride(std::getenv(kMonthOverrideVariable))) return *month;
    SYSTEMTIME now;
    GetLocalTime(&now);
    return MonthText({now.wYear, now.wMonth, now.wDay});
}

bool CanShowByLastClose() {
    const std::string settings = QanuVomdSettingsFile();
    if (!FileExists(settings)) return true;
    if (!lastdt) {
        lastdt = IniReadString(settings, "close", "dt", kNoCloseMonth);
    }
    return CanShowInMonth(true, *lastdt, CurrentMonth());
}

void UpdataClose() {
    lastdt = CurrentMonth();
    (void)IniWriteString(QanuVomdSettingsFile(), "close", "dt", *lastdt);
    SetKill(false);
}

std::string GetBizPath() {
    const std::string folder = ProgramFolder() + "data\\";
    (void)ForceDirectories(folder);
    return folder + "bizJson.dat";
}

std::string GetTextFromFile(const std::string& file) {
    const auto bytes = ReadFileBounded(file, kMaxGuideBytes);
    if (!bytes) return {};
    return GuideTextFromBytes(*bytes);
}

bool ShowBizHintBox(const std::string& menuCode, const std::string&, const std::string&) {
    if (!CanShowByLastClose()) return false;
    if (menuCode.empty()) return false;
    const std::string text = GetTextFromFile(GetBizPath());
    const auto links = BizLinksForMenu(text, menuCode);
    if (!links) return false;
    if (!frmBizHint) frmBizHint = CreateBizHint();
    if (!frmBizHint) return false;
    goShow(*frmBizHint, *links);
    ResetPos(*frmBizHint, GetBtnRect());
    Present(*frmBizHint);  // FormPaint
    // Recorded before it shows: whoever sees the bubble sees it recorded, also when the program
    // ends right after.
    SetKill(true);
    ShowWindow(frmBizHint->Window(), SW_SHOWNOACTIVATE);
    SetWindowPos(frmBizHint->Window(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetTimer(frmBizHint->Window(), kTimer1, kTimer1Interval, nullptr);
    return true;
}

void HideBizHintBox() {
    if (!frmBizHint) return;
    // Asked at every tick without a client: a hidden bubble has no timer to stop (its tick ends
    // the timer once the bubble is hidden) and nothing to hide.
    SetKill(false);
    if (IsWindowVisible(frmBizHint->Window())) HideBubble(*frmBizHint);
}

bool isBizHintActive() { return frmBizHint && IsWindowVisible(frmBizHint->Window()); }

void AdjustBizHintPos() {
    if (!frmBizHint) return;
    ResetPos(*frmBizHint, GetBtnRect());
    if (isBizHintActive()) Present(*frmBizHint);
}

}  // namespace nelto
