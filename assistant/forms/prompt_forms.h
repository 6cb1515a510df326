#pragma once
// The install and uninstall prompts: borderless, always-on-top windows with per-pixel alpha,
// drawn from the program's built-in pictures and shown modally over the main window.
//
// TfrmSetupAsk offers to install the tax service centre, to uninstall the assistant or to close;
// TfrmConfirm asks whether to uninstall; TfrmLastHint takes leave after an uninstall. Each is made
// for one question and destroyed afterwards. While one shows, its owner is disabled.
//
// Threading: the thread that owns the owner window (the main thread).

#include <windows.h>

namespace nelto {

// Modal results.
inline constexpr int kPromptInstall = 1;    // install, "确定", "我知道了"
inline constexpr int kPromptClose = 2;      // close, "取消", or the window closed any other way
inline constexpr int kPromptUninstall = 3;  // uninstall

inline constexpr wchar_t kSetupAskClass[] = L"TfrmSetupAsk";
inline constexpr wchar_t kLastHintClass[] = L"TfrmLastHint";
inline constexpr wchar_t kConfirmClass[] = L"TfrmConfirm";
// "友情提示"
inline constexpr wchar_t kPromptCaption[] = L"\x53CB\x60C5\x63D0\x793A";

// A rectangle in window coordinates.
struct PromptRect {
    int x, y, width, height;
    constexpr POINT Centre() const { return {x + width / 2, y + height / 2}; }
    constexpr bool Contains(POINT p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
};

// The install prompt.
inline constexpr SIZE kSetupAskSize = {538, 306};
inline constexpr PromptRect kSetupAskBand = {16, 16, 489, 49};        // drag band
inline constexpr PromptRect kSetupAskInstall = {220, 208, 101, 41};   // imgSetup
inline constexpr PromptRect kSetupAskUninstall = {359, 244, 133, 24}; // imgUnInstall
inline constexpr PromptRect kSetupAskClose = {468, 27, 27, 27};       // imgClose2

// The parting hint, and the confirmation that shares its card.
inline constexpr SIZE kLastHintSize = {393, 205};
inline constexpr PromptRect kLastHintBand = {15, 15, 359, 49};
inline constexpr PromptRect kLastHintOk = {143, 126, 90, 30};          // "我知道了"
inline constexpr PromptRect kLastHintClose = {339, 27, 27, 27};
inline constexpr PromptRect kConfirmOk = {128, 126, 58, 28};           // "确定"
inline constexpr PromptRect kConfirmCancel = {197, 126, 58, 28};       // "取消"

// The close sprite's frames (27 x 27 at these x, y 0).
inline constexpr int kCloseFrameNormalX = 5;
inline constexpr int kCloseFrameHoverX = 55;

// Where a prompt of this size shows: centred on the screen.
POINT PromptOrigin(SIZE size);

// Shows the prompt modally over owner (may be nullptr) and gives its result.
int ShowSetupAsk(HWND owner);
int ShowConfirm(HWND owner);
int ShowLastHint(HWND owner);

}  // namespace nelto
