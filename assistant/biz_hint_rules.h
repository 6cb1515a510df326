#pragma once
// The guidance bubble's rules as text and numbers: which links of the guide file belong to a menu,
// where the bubble stands beside the button, the month rule of a user close, how the guide file's
// bytes are decoded and how a show request reads. Portable: no windows.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/log_rules.h"
#include "assistant/placement_rules.h"

namespace nelto {

// The bubble's client size and its link labels.
inline constexpr int kBizHintWidth = 277;
inline constexpr int kBizHintHeight = 172;
inline constexpr int kBizHintLabels = 3;

// The guide file is read up to this size, and its download is limited to it: a larger file counts
// as missing.
inline constexpr std::size_t kMaxGuideBytes = 16u << 20;

// The settings file's month of the last user close when none is kept.
inline constexpr char kNoCloseMonth[] = "197101";

// The environment variable that replaces the current month ("YYYYMM") for the month rule of a user
// close. Tests set it for the program they start; a value that is not six digits with a month of
// 01 to 12 is ignored and the clock serves.
inline constexpr char kMonthOverrideVariable[] = "NELTO_ASSISTANT_MONTH";

struct BizLink {
    std::string name;  // label text
    std::string url;   // "http..." address or a menu code
    friend bool operator==(const BizLink& a, const BizLink& b) { return a.name == b.name && a.url == b.url; }
};

// The links of menuCode in the guide file's text (an object whose members are menu codes, each an
// object with the array "data" of {"name", "url"}), in file order. Nothing when there is nothing to
// show: an empty text or menu code, text that is no JSON object, no member for the menu, no "data",
// "data" no array or empty. Elements that are no objects give empty links.
std::optional<std::vector<BizLink>> BizLinksForMenu(std::string_view guideText, std::string_view menuCode);

// The button's rectangle on the screen.
struct BizRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

struct BizHintPlacement {
    int x = 0;
    int y = 0;
    bool arrowIsLeft = true;  // the bubble stands right of the button, its arrow on its left edge
    int arrowY = 20;          // top of the arrow inside the bubble
    friend bool operator==(const BizHintPlacement& a, const BizHintPlacement& b) {
        return a.x == b.x && a.y == b.y && a.arrowIsLeft == b.arrowIsLeft && a.arrowY == b.arrowY;
    }
};

// Where the bubble (width x height) stands beside the button: left of it when the button's left
// edge is beyond half the screen's width, else right of it; 40 pixels above the button's top when
// the button's middle is in the screen's top third, else centred on it; kept on the screen
// vertically. The arrow points at the button's top + 20, kept 35 to height - 30 inside the bubble.
BizHintPlacement PlaceBizHint(const BizRect& button, int width, int height, ScreenSize screen);

// "YYYYMM" of the date.
std::string MonthText(const CivilDate& date);

// The override's month when the text is six digits with a valid month, else nothing.
std::optional<std::string> MonthOverride(const char* value);

// Whether the bubble may be shown: always without a settings file, otherwise exactly when the
// month of the last user close differs from the current one.
bool CanShowInMonth(bool settingsExist, std::string_view lastCloseMonth, std::string_view currentMonth);

// How the guide file's bytes are read: a byte-order mark selects UTF-8 or UTF-16; without one the
// bytes are UTF-8 when they are valid UTF-8, else text in the ANSI code page.
enum class GuideEncoding { Utf8Bom, Utf16Le, Utf16Be, Utf8, Ansi };
GuideEncoding GuideTextEncoding(std::string_view bytes);

// The text as UTF-8 for every encoding but Ansi (the mark dropped; a trailing odd byte of UTF-16
// ignored, unpaired surrogates replaced); nothing for Ansi, which the caller converts.
std::optional<std::string> DecodeGuideText(std::string_view bytes);

// Whether a guide file's text is one the bubble reads: a JSON object. A downloaded guide replaces
// the last good one only then.
bool IsGuideConfig(std::string_view text);

// A show request's data ("menuCode", "entType", "softVer" as text); nothing when it is no JSON object.
struct BizHintRequest {
    std::string menuCode, entType, softVer;
};
std::optional<BizHintRequest> ParseBizHintRequest(std::string_view text);

}  // namespace nelto
