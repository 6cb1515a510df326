#pragma once
// The guidance bubble: a small speech-bubble window beside the floating button with up to three
// links of the tax client's current menu, taken from the guide file. A link click asks the main
// window (message 1127) to open it; the user may close the bubble, which then stays away for the
// rest of the month. While it shows, "[close] kill" in the settings file is 1, so that a bubble
// left open comes back at the next start.

#include <windows.h>

#include <string>

namespace nelto {

inline constexpr wchar_t kBizHintFormClass[] = L"TfrmBizHint";

// The payload of message 1127: one link text. The main window frees it.
struct TEventDatas {
    std::string sUrl;
};

// Shows the bubble with the links of menuCode (entType and softVer are accepted and not used),
// placed beside the button, and records it as open. Nothing happens while a user close of this
// month holds, or when the guide file has nothing for the menu. True when the bubble shows.
bool ShowBizHintBox(const std::string& menuCode, const std::string& entType, const std::string& softVer);

// Hides the bubble, when there is one, and records it as closed by the program (the month is not
// recorded, so it may come back). "[close] kill" is written only when it changes.
void HideBizHintBox();

// The bubble exists and shows.
bool isBizHintActive();

// Places the bubble beside the button again after the button moved.
void AdjustBizHintPos();

// Whether no user close of the current month holds (always without a settings file).
bool CanShowByLastClose();

// Records a user close: this month in "[close] dt", "kill" 0.
void UpdataClose();

// The guide file "<program folder>data\bizJson.dat" (its folder created when missing).
std::string GetBizPath();

// The file's text as UTF-8: by its byte-order mark; without one as UTF-8 when it is valid UTF-8,
// else in the ANSI code page. Empty when the file is missing, unreadable or beyond kMaxGuideBytes.
std::string GetTextFromFile(const std::string& file);

// The current month "YYYYMM" (the environment's override when set, see kMonthOverrideVariable).
std::string CurrentMonth();

}  // namespace nelto
