#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/biz_hint_rules.h"

namespace nelto {
namespace {

TEST(BizHint, LinksOfAMenuInFileOrder) {
    const std::string guide = R"({
        "1001": {"data": [{"name": "一", "url": "http://a"}, {"name": "二", "url": "2002"},
                          {"name": "三", "url": "https://c"}, {"name": "四", "url": "d"}, {"name": "五", "url": "e"}]},
        "1002": {"data": [{"name": "only", "url": "http://x"}]},
        "1003": {"data": []},
        "1004": {"data": {"name": "n", "url": "u"}},
        "1005": {"links": [{"name": "n", "url": "u"}]},
        "1006": "text",
        "1007": {"data": [7, {"url": "u"}]},
        "a.b": {"data": [{"name": "dotted", "url": "u"}]}
    })";
    using Links = std::vector<BizLink>;
    const struct {
        std::string_view text;
        std::string_view menu;
        std::optional<Links> links;
    } cases[] = {
        {guide, "1001", Links{{"一", "http://a"}, {"二", "2002"}, {"三", "https://c"}, {"四", "d"}, {"五", "e"}}},
        {guide, "1002", Links{{"only", "http://x"}}},
        {guide, "a.b", Links{{"dotted", "u"}}},
        {guide, "1007", Links{{"", ""}, {"", "u"}}},
        {guide, "1003", std::nullopt},
        {guide, "1004", std::nullopt},
        {guide, "1005", std::nullopt},
        {guide, "1006", std::nullopt},
        {guide, "9999", std::nullopt},
        {guide, "", std::nullopt},
        {"", "1001", std::nullopt},
        {"{\"1001\": {\"data\": [", "1001", std::nullopt},
        {"[1,2]", "1001", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(BizLinksForMenu(c.text, c.menu), c.links) << c.menu;
}

TEST(BizHint, PlacedBesideTheButtonAndKeptOnTheScreen) {
    const ScreenSize screen{1280, 1024};
    const int w = kBizHintWidth, h = kBizHintHeight;
    const struct {
        BizRect button;
        BizHintPlacement at;
    } cases[] = {
        // Left half, middle of the screen: right of the button, centred on it.
        {{300, 500, 439, 545}, {439, 522 - 86, true, 500 - 436 + 20}},
        // Exactly half the width is still the left half.
        {{640, 500, 779, 545}, {779, 436, true, 84}},
        // Right half: left of the button, the arrow on the bubble's right edge.
        {{641, 500, 780, 545}, {641 - w, 436, false, 84}},
        // Middle in the top third: 40 above the button's top; the arrow at 60.
        {{300, 300, 439, 345}, {439, 260, true, 60}},
        // Top third near the top: clamped to 0, the arrow limited to 35 at least... and at most h - 30.
        {{300, 10, 439, 55}, {439, 0, true, 35}},
        {{300, 200, 439, 245}, {439, 160, true, 60}},
        // Near the bottom: the bubble's bottom on the screen's bottom, the arrow at most h - 30.
        {{300, 1000, 439, 1045}, {439, 1024 - h, true, h - 30}},
        // Far right off the screen.
        {{5000, 500, 5139, 545}, {5000 - w, 436, false, 84}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.button.left) + "," + std::to_string(c.button.top));
        const BizHintPlacement at = PlaceBizHint(c.button, w, h, screen);
        EXPECT_EQ(at.x, c.at.x);
        EXPECT_EQ(at.y, c.at.y);
        EXPECT_EQ(at.arrowIsLeft, c.at.arrowIsLeft);
        EXPECT_EQ(at.arrowY, c.at.arrowY);
    }
}

TEST(BizHint, ExtremeButtonPositionsStayInRange) {
    const BizHintPlacement at = PlaceBizHint({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 277, 172, {1280, 1024});
    EXPECT_TRUE(at.arrowIsLeft);
    EXPECT_EQ(at.y, 0);
    EXPECT_EQ(at.arrowY, 35);
}

TEST(BizHint, AUserCloseHoldsForTheRestOfTheMonth) {
    const struct {
        bool settings;
        std::string_view last;
        std::string_view now;
        bool show;
    } cases[] = {
        {false, "202403", "202403", true},  // no settings file: no month rule
        {true, "202403", "202403", false},  // closed in March, asked in March
        {true, "202403", "202404", true},   // the month changed
        {true, "202312", "202401", true},   // and the year
        {true, kNoCloseMonth, "202403", true},
    };
    for (const auto& c : cases) EXPECT_EQ(CanShowInMonth(c.settings, c.last, c.now), c.show) << c.last << " " << c.now;
    EXPECT_EQ(MonthText({2024, 3, 31}), "202403");
    EXPECT_EQ(MonthText({987, 12, 1}), "098712");
}

TEST(BizHint, MonthOverrideIsSixDigitsWithAValidMonth) {
    const struct {
        const char* value;
        std::optional<std::string> month;
    } cases[] = {
        {"202404", "202404"}, {"199912", "199912"}, {nullptr, std::nullopt}, {"", std::nullopt},
        {"202413", std::nullopt}, {"202400", std::nullopt}, {"20244", std::nullopt}, {"2024041", std::nullopt},
        {"2024-4", std::nullopt}, {" 202404", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MonthOverride(c.value), c.month) << (c.value ? c.value : "(null)");
}

TEST(BizHint, GuideTextIsDecodedByItsMarkOrAsValidUtf8OrAnsi) {
    const struct {
        std::string_view bytes;
        GuideEncoding encoding;
        std::optional<std::string> text;
    } cases[] = {
        {"\xEF\xBB\xBF{\"a\":\"\xE4\xB8\x80\"}", GuideEncoding::Utf8Bom, "{\"a\":\"\xE4\xB8\x80\"}"},
        {"{\"a\":\"\xE4\xB8\x80\"}", GuideEncoding::Utf8, "{\"a\":\"\xE4\xB8\x80\"}"},
        {"plain", GuideEncoding::Utf8, "plain"},
        {"", GuideEncoding::Utf8, ""},
        {std::string_view("\xFF\xFE{\x00\x00\x4E}\x00", 8), GuideEncoding::Utf16Le, "{\xE4\xB8\x80}"},
        {std::string_view("\xFE\xFF\x00{\x4E\x00\x00}\x00", 9), GuideEncoding::Utf16Be, "{\xE4\xB8\x80}"},
        // GBK "汉字" (BA BA D7 D6) is no UTF-8: read in the ANSI code page by the caller.
        {"{\"a\":\"\xBA\xBA\xD7\xD6\"}", GuideEncoding::Ansi, std::nullopt},
        {"\xC0\x80", GuideEncoding::Ansi, std::nullopt},          // overlong NUL
        {"\xED\xA0\x80", GuideEncoding::Ansi, std::nullopt},      // a surrogate
        {"\xF4\x90\x80\x80", GuideEncoding::Ansi, std::nullopt},  // beyond U+10FFFF
        {"\xE4\xB8", GuideEncoding::Ansi, std::nullopt},          // cut short
        {"\xF0\x9F\x98\x80", GuideEncoding::Utf8, "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bytes));
        EXPECT_EQ(GuideTextEncoding(c.bytes), c.encoding);
        EXPECT_EQ(DecodeGuideText(c.bytes), c.text);
    }
}

TEST(BizHint, ShowRequestsReadTheirThreeTexts) {
    const auto request = ParseBizHintRequest(R"({"menuCode":"1001","entType":2,"softVer":"3.1"})");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->menuCode, "1001");
    EXPECT_EQ(request->entType, "2");
    EXPECT_EQ(request->softVer, "3.1");
    const auto empty = ParseBizHintRequest("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->menuCode, "");
    for (std::string_view bad : {"", "not json", "[1]", "{\"menuCode\":"}) EXPECT_FALSE(ParseBizHintRequest(bad)) << bad;
}

}  // namespace
}  // namespace nelto
