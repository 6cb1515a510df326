#include "assistant/placement_rules.h"

#include <limits>

namespace nelto {
namespace {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int ToInt(std::int64_t value) {
    // Clamped results always fit; saturate anyway rather than wrap.
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

}  // namespace

std::optional<std::int32_t> ParseIniInteger(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    // The magnitude is bounded long before 64 bits can overflow.
    constexpr std::int64_t kLimit = std::int64_t{1} << 32;
    std::int64_t magnitude = 0;
    for (const char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0 || digit >= base) return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > kLimit) return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

ButtonPlacement DefaultPlacement(ScreenSize screen) {
    return {ToInt(screen.width * 4 / 5), ToInt(screen.height / 3)};
}

ButtonPlacement PlacementFromSettings(bool settingsExist, std::optional<std::string_view> left,
                                      std::optional<std::string_view> top, ScreenSize screen) {
    const ButtonPlacement fallback = DefaultPlacement(screen);
    if (!settingsExist) return fallback;
    const auto read = [](std::optional<std::string_view> text, int otherwise) -> std::int64_t {
        if (!text) return otherwise;
        const auto value = ParseIniInteger(*text);
        return value ? *value : otherwise;
    };
    std::int64_t x = read(left, fallback.left);
    std::int64_t y = read(top, fallback.top);
    if (x < 0) x = 0;
    if (x + kButtonKeptVisible > screen.width) x = screen.width - kButtonKeptVisible;
    if (y < 0) y = 0;
    return {ToInt(x), ToInt(y)};
}

}  // namespace nelto
