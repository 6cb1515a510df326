#pragma once
// Where the floating button is placed: its default spot and the clamps applied to the position
// kept in the settings file. Portable: no windows.h.
//
// Coordinates are read as text and worked with in 64 bits, so that a stored value at the edge of
// the integer range (or beyond it) cannot overflow the clamps.

#include <cstdint>
#include <optional>
#include <string_view>

namespace nelto {

// How much of the button must stay on the screen at the right edge, in pixels.
inline constexpr std::int64_t kButtonKeptVisible = 33;

struct ScreenSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

struct ButtonPlacement {
    int left = 0;
    int top = 0;
    friend bool operator==(const ButtonPlacement& a, const ButtonPlacement& b) {
        return a.left == b.left && a.top == b.top;
    }
};

// An INI integer as the settings file holds it: optional blanks, an optional sign and decimal
// digits, or "$"/"0x" followed by hexadecimal digits; nothing when the text is not such a number
// or does not fit 32 bits.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

// Four fifths of the screen's width across, a third of its height down (both truncated).
ButtonPlacement DefaultPlacement(ScreenSize screen);

// The position from the settings file. Without the file: the default, unclamped. With it: each
// coordinate from its text (the default's when the text is no number), then left < 0 gives 0,
// left + kButtonKeptVisible beyond the screen's width gives width - kButtonKeptVisible, and top < 0
// gives 0; the bottom edge is not clamped.
ButtonPlacement PlacementFromSettings(bool settingsExist, std::optional<std::string_view> left,
                                      std::optional<std::string_view> top, ScreenSize screen);

}  // namespace nelto
