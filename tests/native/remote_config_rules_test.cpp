/*
 * Checks the pure rules behind remote configuration. ConfigOrigin accepts a configured origin only
 * when it is a plain http or https address; it trims blanks and a trailing slash, and otherwise
 * falls back to kDefaultConfigOrigin. The URL builders append fixed paths to an origin. Area text
 * is stored with CRLF endings. Timestamps parse strictly and are written back zero-padded. Whole
 * days between two stamps feed the day counts, and failed guide downloads retry with a capped,
 * doubling delay.
 */
#include <gtest/gtest.h>

#include <string>

#include "assistant/remote_config_rules.h"

namespace nelto {
namespace {

// Scheme case is kept as given and a path is allowed. Refused: an empty host or a port alone,
// other schemes, a missing scheme, and any blank, fragment, percent escape, query, user part or
// CR/LF.
TEST(RemoteConfig, OriginSettingAcceptsOnlyAPlainHttpAddress) {
    const struct {
        const char* configured;
        const char* origin;
    } cases[] = {
        {"https://config.example.com", "https://config.example.com"},
        {"  http://127.0.0.1:18961/ ", "http://127.0.0.1:18961"},
        {"HTTPS://[::1]:443", "HTTPS://[::1]:443"},
        {"", kDefaultConfigOrigin},
        {"ftp://example.com", kDefaultConfigOrigin},
        {"https://", kDefaultConfigOrigin},
        {"https://:80", kDefaultConfigOrigin},
        {"https://example.com/cdn/v1/", "https://example.com/cdn/v1"},
        {"https://example.com/a b", kDefaultConfigOrigin},
        {"https://example.com/a#b", kDefaultConfigOrigin},
        {"https://example.com/%41", kDefaultConfigOrigin},
        {"https://example.com?q=1", kDefaultConfigOrigin},
        {"https://user@example.com", kDefaultConfigOrigin},
        {"https://exa mple.com", kDefaultConfigOrigin},
        {"https://example.com\r\nHost: x", kDefaultConfigOrigin},
        {"example.com", kDefaultConfigOrigin},
    };
    for (const auto& c : cases) EXPECT_EQ(ConfigOrigin(c.configured), c.origin) << c.configured;
    EXPECT_EQ(AreaConfigUrl("http://h:1"), "http://h:1/rimtal/regionClient.json");
    EXPECT_EQ(GuideConfigUrl("https://h"), "https://h/common-assistant/kjkhd-drainage-data.json");
}

// CR, LF and CRLF each end one line. A last line without an ending gains CRLF, and empty text
// stays empty. For example, "a\rb\n\nc" gives four lines.
TEST(RemoteConfig, AreaTextIsStoredWithCrLfAfterEveryLine) {
    const struct {
        std::string text, stored;
    } cases[] = {
        {"", ""},
        {"{}", "{}\r\n"},
        {"a\nb", "a\r\nb\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\rb\n\nc", "a\r\nb\r\n\r\nc\r\n"},
        {"\n", "\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(CrlfLines(c.text), c.stored) << c.text;
}

// Single-digit fields are accepted on reading and written back padded. Days that do not exist are
// refused; 2025 has no Feb 29. Extra blanks, other separators, a three-digit month and text on
// either side are refused too.
TEST(RemoteConfig, StampTextRoundTripsAndRefusesWhatIsNoDate) {
    const auto stamp = ParseStampText("2026-2-3 4:05:06");
    ASSERT_TRUE(stamp);
    EXPECT_EQ(StampText(*stamp), "2026-02-03 04:05:06");
    EXPECT_EQ(StampText(*ParseStampText("1971-01-01 00:00:00")), "1971-01-01 00:00:00");
    EXPECT_EQ(StampText(*ParseStampText("2024-02-29 23:59:59")), "2024-02-29 23:59:59");
    for (const char* bad : {"", "2026-02-30 00:00:00", "2025-02-29 00:00:00", "2026-13-01 00:00:00",
                            "2026-01-01 24:00:00", "2026-01-01", "2026/01/01 00:00:00", "2026-01-01 00:00:00x",
                            "x2026-01-01 00:00:00", "2026-01-01  00:00:00", "2026-001-01 00:00:00"}) {
        EXPECT_FALSE(ParseStampText(bad)) << bad;
    }
}

// The order of the arguments does not matter, and only full 24-hour spans count, so one second
// short gives 0. In leap-year 2024, Feb 28 to Mar 1 is 2 days.
TEST(RemoteConfig, WholeDaysCountCompletedDaysEitherWay) {
    const auto at = [](const char* text) { return *ParseStampText(text); };
    const struct {
        const char *a, *b;
        long long days;
    } cases[] = {
        {"2026-12-12 10:00:00", "2026-12-13 09:59:59", 0},
        {"2026-12-12 10:00:00", "2026-12-13 10:00:00", 1},
        {"2026-12-13 10:00:00", "2026-12-12 10:00:00", 1},
        {"2024-02-28 00:00:00", "2024-03-01 00:00:00", 2},
        {"1971-01-01 00:00:00", "2026-12-13 00:00:00", 20435},
    };
    for (const auto& c : cases) EXPECT_EQ(WholeDaysBetween(at(c.a), at(c.b)), c.days) << c.a << " " << c.b;
}

// The delay is 60000 doubled for each failure after the first: 6 failures give 60000*32 = 1920000.
// At 7 failures, 3840000 would pass 3600000, so the delay is capped there. 1000 failures must not
// overflow the cap.
TEST(RemoteConfig, FailedGuideDownloadsBackOffToAnHour) {
    const struct {
        int failures;
        std::uint32_t ms;
    } cases[] = {{1, 60000}, {2, 120000}, {3, 240000}, {6, 1920000}, {7, 3600000}, {8, 3600000}, {1000, 3600000}};
    for (const auto& c : cases) EXPECT_EQ(GuideRetryDelayMs(c.failures), c.ms) << c.failures;
}

}  // namespace
}  // namespace nelto
