/*
 * Tests the rules used to detect the tax clients: reading the six-character area code, choosing
 * the area's switches from the area config file, reading a process id, spotting the marker pair on
 * a command line, and turning the running clients into channel and product-code lists. It also
 * tests how often command lines are searched. Each rule is a pure function or a small state
 * object, so a table of inputs and expected outputs covers it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/detection_rules.h"

namespace nelto {
namespace {

// Padding and cutting count characters, not bytes. A leading three-byte character plus "4" is
// padded with four zeros, and "12345" plus that character keeps six characters and drops the "7".
// An empty value gives the default "130000".
TEST(Detection, AreaCodeIsPaddedAndCutToSixCharacters) {
    const struct {
        const char* value;
        const char* code;
    } cases[] = {
        {"44", "440000"},   {"4403001", "440300"}, {"", "130000"},     {"4", "400000"},
        {"440300", "440300"}, {"abc", "abc000"},   {"12345678", "123456"},
        {"\xE5\x9B\x9B" "4", "\xE5\x9B\x9B" "40000"}, {"12345\xE5\x9B\x9B" "7", "12345\xE5\x9B\x9B"},
    };
    for (const auto& c : cases) EXPECT_EQ(AreaCodeFromValue(c.value), c.code) << c.value;
}

// The member named by the area's first four characters wins when it is an object, even without
// `sbClient`. A null member falls back to the province member, whose name is the first two
// characters plus "00". A non-object member such as 7 gives nothing. Non-boolean or missing
// switches read as false.
TEST(Detection, AreaSwitchesTakeTheFourDigitMemberElseTheProvince) {
    const std::string province = R"("4400": {"sbClient": {"publish": true, "bought": false}})";
    const std::string city = R"("4403": {"sbClient": {"publish": false, "bought": true}})";
    const struct {
        std::string file;
        const char* area;
        TAreaSoftInf expected;
    } cases[] = {
        {"{" + province + "}", "440300", {true, false}},
        {"{" + province + "," + city + "}", "440300", {false, true}},
        {"{" + city + "," + province + "}", "440100", {true, false}},
        // The city member wins even without its sbClient object.
        {"{" + province + R"(, "4403": {"other": 1}})", "440300", {false, false}},
        {"{" + province + R"(, "4403": null})", "440300", {true, false}},
        {R"({"4403": {"sbClient": {"publish": true}}})", "440300", {true, false}},
        {R"({"4403": {"sbClient": {"publish": "true", "bought": 1}}})", "440300", {false, false}},
        {R"({"4403": {"sbClient": []}})", "440300", {false, false}},
        {R"({"4403": 7, "4400": {"sbClient": {"publish": true, "bought": true}}})", "440300", {false, false}},
        {"{" + province + "}", "130000", {false, false}},
        {"[1, 2]", "440300", {false, false}},
        {"{" + province + "}", "4", {false, false}},
        {"{" + province + "}", "", {false, false}},
    };
    for (const auto& c : cases) {
        const auto config = ParseAreaConfig(c.file);
        ASSERT_TRUE(config) << c.file;
        EXPECT_EQ(AreaSwitches(&*config, c.area), c.expected) << c.file << " " << c.area;
    }
    EXPECT_EQ(AreaSwitches(nullptr, "440300"), TAreaSoftInf{});
}

// Empty text, a truncated object, a missing value, a BOM followed by trailing text, and 5000
// unclosed brackets all fail to parse.
TEST(Detection, AreaFileThatDoesNotParseOrIsTooLargeGivesNothing) {
    for (const std::string& text : {std::string(), std::string("{"), std::string("{\"4400\": }"),
                                   std::string("\xEF\xBB\xBF{} trailing"), std::string(5000, '[')}) {
        EXPECT_FALSE(ParseAreaConfig(text)) << text.substr(0, 20);
    }
    std::string large = "{\"4400\": {\"sbClient\": {\"publish\": true}}, \"pad\": \"";
    // The padding is sized so that the prefix, the padding and the closing two characters make
    // exactly `kMaxAreaConfigBytes`. One extra byte is refused.
    large += std::string(kMaxAreaConfigBytes - large.size() - 2, 'x') + "\"}";
    ASSERT_EQ(large.size(), kMaxAreaConfigBytes);
    const auto fits = ParseAreaConfig(large);
    ASSERT_TRUE(fits);
    EXPECT_EQ(AreaSwitches(&*fits, "440000"), (TAreaSoftInf{true, false}));
    EXPECT_FALSE(ParseAreaConfig(large + " "));
    // Nesting within the bound of every parse is read; deeper is refused, however short the text.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // A depth of exactly `kMaxJsonDepth` is accepted and one more is refused, so the limit cannot
    // be got past with a long input either.
    EXPECT_TRUE(ParseAreaConfig(nested(kMaxJsonDepth)));
    EXPECT_FALSE(ParseAreaConfig(nested(kMaxJsonDepth + 1)));
    EXPECT_FALSE(ParseAreaConfig(nested(200000)));
}

// Spaces around the number and a sign are accepted. Hex, trailing text and anything past the `int`
// range give 0. The smallest `int` is written as `-2147483647 - 1` because 2147483648 is not an
// `int` literal.
TEST(Detection, InfoPidIsADecimalIntegerOrZero) {
    const struct {
        const char* text;
        int pid;
    } cases[] = {
        {"1234", 1234}, {" 42 ", 42},     {"-5", -5},     {"+7", 7},           {"", 0},
        {"abc", 0},     {"12abc", 0},     {"0x10", 0},    {"2147483647", 2147483647},
        {"2147483648", 0}, {"-2147483648", -2147483647 - 1}, {"99999999999999999999", 0}, {"-", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(InfoPidFromText(c.text), c.pid) << c.text;
}

// Both markers must appear, in any order and even run together. They are matched with their case
// as written.
TEST(Detection, MarkersMustBothBeOnTheCommandLine) {
    const struct {
        const char* cmd;
        bool hit;
    } cases[] = {
        {"\"C:\\c\\DeZazevozor.exe\" GSDKDJBEGIN a=b GSDKDJEND", true},
        {"x GSDKDJENDGSDKDJBEGIN", true},
        {"DeZazevozor.exe GSDKDJBEGIN", false},
        {"DeZazevozor.exe GSDKDJEND", false},
        {"DeZazevozor.exe gsdkdjbegin gsdkdjend", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HasRezaMarkers(c.cmd), c.hit) << c.cmd;
}

// The input's first flag adds channel 33, whose product code depends on whether the version text
// is exactly "2019". The second flag adds 32, and the fourth (the third client) adds 34. The order
// is always 33, 32, 34, and `shown` is true only when at least one channel is set.
TEST(Detection, TickTableBuildsChannelsAndProductCodes) {
    const TAreaSoftInf none{false, false}, bought{false, true}, published{true, false}, both{true, true};
    const struct {
        DetectionInput in;
        const char* channels;
        const char* pids;
        bool shown;
    } cases[] = {
        {{false, "", false, false, both}, "", "", false},
        {{true, "2019", false, false, none}, "33", "22660100010000", true},
        {{true, "2019", true, false, none}, "33,32", "22660100010000,22620100010000", true},
        {{true, "V2019", false, false, none}, "33", "03210100020000", true},
        {{true, "", false, false, none}, "33", "03210100020000", true},
        {{false, "2019", true, false, none}, "32", "22620100010000", true},
        // The third client alone: only when the area bought it.
        {{false, "", false, true, bought}, "34", "22500100010000", true},
        {{false, "", false, true, published}, "", "", false},
        {{false, "", false, true, none}, "", "", false},
        // Together with another client: only when the area published it.
        {{true, "x", false, true, published}, "33,34", "03210100020000,22500100010000", true},
        {{true, "x", false, true, bought}, "33", "03210100020000", true},
        {{false, "", true, true, published}, "32,34", "22620100010000,22500100010000", true},
        {{false, "", true, true, bought}, "32", "22620100010000", true},
        {{true, "2019", true, true, both}, "33,32,34", "22660100010000,22620100010000,22500100010000", true},
        // Switches without the third client running change nothing.
        {{false, "", false, false, both}, "", "", false},
    };
    for (const auto& c : cases) {
        const ClientDetection d = DetectionTable(c.in);
        EXPECT_EQ(d.Fchannel, c.channels) << c.channels << "/" << c.in.rezaVersion;
        EXPECT_EQ(d.FCurPid, c.pids) << c.channels;
        EXPECT_EQ(d.shown, c.shown) << c.channels;
    }
}

// The command-line search of the withholding client: each row is a tick that asks the pace and,
// when due, what its search found.
TEST(Detection, CommandLinesAreSearchedAtEveryFifthIdleTickAndEveryTickWhileFound) {
    // The first tick is always due. While idle, the next search comes five ticks later. After a
    // search that found something, every tick is due until a search finds nothing.
    static_assert(CommandLineSearchPace::kIdleEvery == 5, "the table below is written for 5");
    struct Tick {
        bool due;
        bool found;  // what the search found (when due)
    };
    constexpr Tick kWait{false, false};
    const struct {
        const char* name;
        std::vector<Tick> ticks;
    } cases[] = {
        {"idle from the start",
         {{true, false}, kWait, kWait, kWait, kWait, {true, false}, kWait, kWait, kWait, kWait, {true, false}}},
        {"found at the first tick, kept, then gone",
         {{true, true}, {true, true}, {true, false}, kWait, kWait, kWait, kWait, {true, false}}},
        {"found at an idle search",
         {{true, false}, kWait, kWait, kWait, kWait, {true, true}, {true, false}, kWait}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLineSearchPace pace;
        for (std::size_t i = 0; i < c.ticks.size(); ++i) {
            ASSERT_EQ(pace.Due(), c.ticks[i].due) << "tick " << i;
            // `Searched` is reported only on due ticks, which mirrors how the caller must use the
            // pace.
            if (c.ticks[i].due) pace.Searched(c.ticks[i].found);
        }
    }
}

// Only the exact text "2019" matches. A trailing space, an extra digit or an empty text does not.
TEST(Detection, VersionTwoThousandNineteenIgnoresCase) {
    EXPECT_TRUE(IsRezaVersion2019("2019"));
    EXPECT_FALSE(IsRezaVersion2019("2019 "));
    EXPECT_FALSE(IsRezaVersion2019("20190"));
    EXPECT_FALSE(IsRezaVersion2019(""));
}

}  // namespace
}  // namespace nelto
