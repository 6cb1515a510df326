/*
 * Implements the guidance bubble's rules on plain text and numbers: menu links from the guide
 * file, where the bubble stands beside the button, the month check after a user close, reading the
 * guide file's byte-order mark and decoding it, and parsing a show request. Each function works
 * only on its arguments. DecodeGuideText takes its branch from GuideTextEncoding, and every JSON
 * reader goes through ParseJsonObject, so text that is no JSON object gives nothing.
 */
#include "assistant/biz_hint_rules.h"

#include <algorithm>

#include "common/format.h"
#include "common/json_util.h"
#include "common/utf.h"

namespace nelto {

std::optional<std::vector<BizLink>> BizLinksForMenu(std::string_view guideText, std::string_view menuCode) {
    if (guideText.empty() || menuCode.empty()) return std::nullopt;
    const auto root = ParseJsonObject(guideText);
    if (!root) return std::nullopt;
    const auto menu = root->find(std::string(menuCode));
    if (menu == root->end() || !menu->is_object()) return std::nullopt;
    const auto data = menu->find("data");
    if (data == menu->end() || !data->is_array() || data->empty()) return std::nullopt;
    std::vector<BizLink> links;
    links.reserve(data->size());
    for (const Json& element : *data) {
        if (!element.is_object()) {
            // A non-object element still takes a slot as an empty link, so the links after it keep
            // their positions from the file.
            links.push_back({});
            continue;
        }
        links.push_back({JsonText(element, "name"), JsonText(element, "url")});
    }
    return links;
}

bool IsGuideConfig(std::string_view text) { return ParseJsonObject(text).has_value(); }

BizHintPlacement PlaceBizHint(const BizRect& button, int width, int height, ScreenSize screen) {
    BizHintPlacement at;
    const std::int64_t left = button.left, top = button.top;
    // The sizes are taken in 64 bits so that right - left cannot overflow for extreme int
    // coordinates.
    const std::int64_t buttonWidth = std::int64_t{button.right} - button.left;
    const std::int64_t buttonHeight = std::int64_t{button.bottom} - button.top;
    std::int64_t x = 0, y = 0;
    if (screen.width / 2 < left) {
        at.arrowIsLeft = false;
        x = left - width;
    } else {
        at.arrowIsLeft = true;
        x = left + buttonWidth;
    }
    const std::int64_t centre = top + buttonHeight / 2;
    // On a screen 1080 high, the top third ends at 360. A button with top 100 and height 30 has
    // its centre at 115, so y = 60. With top 500 the centre is 515, so a bubble 172 high gets y =
    // 515 - 86 = 429.
    y = centre < screen.height / 3 ? top - 40 : centre - height / 2;
    if (y < 0) {
        y = 0;
    } else if (y + height > screen.height) {
        y = screen.height - height;
    }
    // With top 500 and y 429, arrowY is 91, inside 35..142. The upper bound is applied first, so
    // the lower bound of 35 wins when height is below 65.
    std::int64_t arrowY = top - y + 20;
    if (arrowY > height - 30) arrowY = height - 30;
    if (arrowY < 35) arrowY = 35;
    // Clamping to the int range keeps coordinates far off the screen from wrapping when they are
    // narrowed.
    const auto fit = [](std::int64_t v) {
        return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    at.x = fit(x);
    at.y = fit(y);
    at.arrowY = fit(arrowY);
    return at;
}

std::string MonthText(const CivilDate& date) {
    return FormatText("%04d%02d", date.year, date.month);
}

std::optional<std::string> MonthOverride(const char* value) {
    if (!value) return std::nullopt;
    const std::string_view text(value);
    if (text.size() != 6 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Only the last two digits are checked as a month; any four digits serve as the year.
    const int month = (text[4] - '0') * 10 + (text[5] - '0');
    if (month < 1 || month > 12) return std::nullopt;
    return std::string(text);
}

bool CanShowInMonth(bool settingsExist, std::string_view lastCloseMonth, std::string_view currentMonth) {
    return !settingsExist || lastCloseMonth != currentMonth;
}

GuideEncoding GuideTextEncoding(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return GuideEncoding::Utf8Bom;
    if (bytes.substr(0, 2) == "\xFF\xFE") return GuideEncoding::Utf16Le;
    if (bytes.substr(0, 2) == "\xFE\xFF") return GuideEncoding::Utf16Be;
    return IsValidUtf8(bytes) ? GuideEncoding::Utf8 : GuideEncoding::Ansi;
}

std::optional<std::string> DecodeGuideText(std::string_view bytes) {
    const GuideEncoding encoding = GuideTextEncoding(bytes);
    switch (encoding) {
    case GuideEncoding::Utf8Bom:
        return std::string(bytes.substr(3));
    case GuideEncoding::Utf8:
        return std::string(bytes);
    case GuideEncoding::Utf16Le:
    case GuideEncoding::Utf16Be: {
        const std::string_view body = bytes.substr(2);
        std::u16string wide;
        wide.reserve(body.size() / 2);
        const bool little = encoding == GuideEncoding::Utf16Le;
        // The condition i + 1 < size stops before a trailing odd byte, which is dropped.
        for (std::size_t i = 0; i + 1 < body.size(); i += 2) {
            const auto lo = static_cast<unsigned char>(body[little ? i : i + 1]);
            const auto hi = static_cast<unsigned char>(body[little ? i + 1 : i]);
            // Each pair is put together from its low and high byte; the little-endian pair 0x41,
            // 0x00 gives 0x0041.
            wide.push_back(static_cast<char16_t>(lo | (hi << 8)));
        }
        return Utf16ToUtf8(wide);
    }
    // For Ansi this returns nothing, and the caller converts from the code page.
    case GuideEncoding::Ansi:
        break;
    }
    return std::nullopt;
}

std::optional<BizHintRequest> ParseBizHintRequest(std::string_view text) {
    const auto root = ParseJsonObject(text);
    if (!root) return std::nullopt;
    return BizHintRequest{JsonText(*root, "menuCode"), JsonText(*root, "entType"), JsonText(*root, "softVer")};
}

}  // namespace nelto
