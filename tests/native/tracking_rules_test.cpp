// The usage tracking record and the machine facts in it, as texts.
#include <gtest/gtest.h>

#include "assistant/tracking_rules.h"

namespace nelto {
namespace {

// One case for MacAddressText: the raw address bytes and the exact text expected from them.
struct MacCase {
    std::vector<std::uint8_t> bytes;
    std::string text;
};

// Each byte becomes two upper-case hex digits and the bytes are joined with hyphens. Lower-case
// input such as 0xff still gives "FF", a lone 0x7 is padded to "07", and no bytes give an empty
// text with no separator.
TEST(TrackingRules, MacAddressText) {
    const MacCase cases[] = {
        {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "00-1A-2B-3C-4D-5E"},
        {{0xff, 0x0c, 0xa9}, "FF-0C-A9"},
        {{0x7}, "07"},
        {{}, ""},
    };
    for (const MacCase& c : cases) EXPECT_EQ(MacAddressText(c.bytes), c.text);
}

struct ListCase {
    std::vector<std::string> addresses;
    std::string text;
};

// The addresses are sorted as plain strings and duplicates are kept, so {"B0-00","A0-00","A0-00"}
// gives "A0-00,A0-00,B0-00". One address has no comma, and an empty list gives "".
TEST(TrackingRules, MacListSortedAndCommaJoined) {
    const ListCase cases[] = {
        {{"00-50-56-C0-00-08", "00-0C-29-AA-BB-CC"}, "00-0C-29-AA-BB-CC,00-50-56-C0-00-08"},
        {{"00-0C-29-AA-BB-CC"}, "00-0C-29-AA-BB-CC"},
        {{"B0-00", "A0-00", "A0-00"}, "A0-00,A0-00,B0-00"},
        {{}, ""},
    };
    for (const ListCase& c : cases) EXPECT_EQ(MacListText(c.addresses), c.text);
}

TEST(TrackingRules, OsVersionText) {
    // The text is major.minor.build, a space, the fourth argument, a space, then the service pack
    // text. An empty service pack still leaves the trailing space, as the second case shows.
    EXPECT_EQ(OsVersionText(6, 1, 7601, 2, "Service Pack 1"), "6.1.7601 2 Service Pack 1");
    EXPECT_EQ(OsVersionText(10, 0, 19045, 2, ""), "10.0.19045 2 ");
}

// The browser is everything after the last backslash, with quotes and arguments included. With no
// backslash the whole command is kept, and a trailing backslash leaves nothing.
TEST(TrackingRules, BrowserFromCommand) {
    const std::pair<std::string, std::string> cases[] = {
        {"\"C:\\Program Files\\Browser\\browser.exe\" -- \"%1\"", "browser.exe\" -- \"%1\""},
        {"C:\\a\\b\\iexplore.exe %1", "iexplore.exe %1"},
        {"no backslash", "no backslash"},
        {"ends\\", ""},
        {"", ""},
    };
    for (const auto& [command, browser] : cases) EXPECT_EQ(BrowserFromCommand(command), browser) << command;
}

TEST(TrackingRules, InitTextIsTheFirstFourCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"440300", "4403"}, {"44", "44"}, {"", ""}, {"四川省成都", "四川省成"}, {"1234", "1234"},
    };
    // The cut counts characters, not bytes: the Chinese case keeps four multi-byte characters.
    // Texts of four or fewer come back whole.
    for (const auto& [area, text] : cases) EXPECT_EQ(TrackInitText(area), text) << area;
}

TEST(TrackingRules, TimeText) {
    // Each field is zero-padded, the year to four digits and the others to two, so second 9
    // becomes "09" and midnight becomes "000000".
    EXPECT_EQ(TrackTimeText(2024, 1, 5, 13, 45, 30), "20240105134530");
    EXPECT_EQ(TrackTimeText(1999, 12, 31, 0, 0, 9), "19991231000009");
}

TEST(TrackingRules, RecordInItsEnvelope) {
    // The facts are listed in the order of TrackFacts' fields. The expected text shows where each
    // fact lands in the record and which constant keys the record and envelope add around them.
    TrackFacts facts{"act_click_install", "20240105134530", "", "00-0C-29-AA-BB-CC,00-50-56-C0-00-08",
                     "6.1.7601 2 Service Pack 1", "b.exe\" %1", "14403000000", "440300", "qanuVomd", ""};
    const std::string expected =
        R"(gatherData={"body":{"params":{"param":[{"value":{"appname":"radu_radu_bepo_rimtal","@version":"rimtal",)"
        R"("appid":"22510100010000","act":"act_click_install","time":"20240105134530","nsrsbh":"",)"
        R"("mac":"00-0C-29-AA-BB-CC,00-50-56-C0-00-08","osVer":"6.1.7601 2 Service Pack 1",)"
        R"("defaultBrowser":"b.exe\" %1","kvSWJGDM":"14403000000","area":"440300","group":"rimtal_vomd",)"
        R"("category":"qanuVomd"},"key":"Radu_vomd"}]},"files":{"customField":[]}}})";
    EXPECT_EQ(GatherDataText(TrackEnvelope(TrackRecord(facts))), expected);

    // Every non-ASCII character as a \u escape: the text survives the ANSI code page.
    facts.error = "失败";
    facts.defaultBrowser = "浏览器.exe\" %1";
    const std::string text = GatherDataText(TrackEnvelope(TrackRecord(facts)));
    EXPECT_NE(text.find(R"("defaultBrowser":"\u6d4f\u89c8\u5668.exe\" %1")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("error":"\u5931\u8d25")"), std::string::npos) << text;
    // Every byte below 0x80 proves the serialised text is pure ASCII once the non-ASCII characters
    // are escaped.
    for (const char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80u) << text;
    const auto record = TrackRecord(facts);
    // The record keeps the raw UTF-8 text; escaping happens only when GatherDataText serialises
    // it.
    EXPECT_EQ(record["error"], "失败");
    EXPECT_EQ(record.size(), 14u);
    facts.error.clear();
    // An empty error removes the key entirely rather than writing an empty value.
    EXPECT_FALSE(TrackRecord(facts).contains("error"));
}

}  // namespace
}  // namespace nelto
