#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "assistant/placement_rules.h"

namespace nelto {
namespace {

TEST(Placement, IniIntegersAreDecimalOrHexadecimalAndFit32Bits) {
    const struct {
        std::string_view text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"0", 0},
        {" 1024 ", 1024},
        {"-17", -17},
        {"+5", 5},
        {"$1F", 31},
        {"0x10", 16},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"12px", std::nullopt},
        {"1 2", std::nullopt},
        {"0x", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseIniInteger(c.text), c.value) << c.text;
}

TEST(Placement, StoredPositionIsClampedToTheScreen) {
    const ScreenSize screen{1280, 1024};
    const ButtonPlacement fallback{1024, 341};
    const struct {
        bool exists;
        std::optional<std::string_view> left, top;
        ButtonPlacement placement;
    } cases[] = {
        // Without the settings file: the default, whatever the values would be.
        {false, "-50", "-50", fallback},
        // With it: values as stored, or the default where one is missing or no number.
        {true, std::nullopt, std::nullopt, fallback},
        {true, "100", "200", {100, 200}},
        {true, "abc", "200", {1024, 200}},
        {true, "100", "", {100, 341}},
        // Left: below 0 gives 0, beyond the right edge leaves 33 pixels on the screen.
        {true, "-1", "10", {0, 10}},
        {true, "1247", "10", {1247, 10}},
        {true, "1248", "10", {1247, 10}},
        {true, "5000", "10", {1247, 10}},
        {true, "2147483647", "10", {1247, 10}},
        {true, "-2147483648", "10", {0, 10}},
        // Out of the integer range: no number, the default.
        {true, "99999999999", "10", {1024, 10}},
        // Top: below 0 gives 0, the bottom edge is not clamped.
        {true, "10", "-3", {10, 0}},
        {true, "10", "5000", {10, 5000}},
        {true, "10", "2147483647", {10, 2147483647}},
    };
    for (const auto& c : cases) {
        const ButtonPlacement p = PlacementFromSettings(c.exists, c.left, c.top, screen);
        EXPECT_EQ(p, c.placement) << c.exists << " " << c.left.value_or("(none)") << "," << c.top.value_or("(none)")
                                  << " -> " << p.left << "," << p.top;
    }
}

TEST(Placement, DefaultIsFourFifthsAcrossAndAThirdDown) {
    EXPECT_EQ(DefaultPlacement({1280, 1024}), (ButtonPlacement{1024, 341}));
    EXPECT_EQ(DefaultPlacement({1366, 768}), (ButtonPlacement{1092, 256}));
    EXPECT_EQ(DefaultPlacement({0, 0}), (ButtonPlacement{0, 0}));
}

}  // namespace
}  // namespace nelto
