/*
 * Tests the pure rules the assistant uses when consulting: which area codes go only through
 * Rimtal, the one-line channel record, and how a link turns into an event name with its JSON
 * payload. Every function is called on literal input and compared with exact expected output,
 * including JSON escaping.
 */
#include "assistant/consult_rules.h"

#include <gtest/gtest.h>

namespace nelto {
namespace {

// Only the 44 codes outside 4403 give true. Texts that are short, empty or start with 0 give
// false.
TEST(ConsultRules, GuangdongButShenzhenGoesStraightToTheApplication) {
    const struct {
        const char* area;
        bool rimtalOnly;
    } cases[] = {
        {"440100", true}, {"445200", true}, {"440300", false}, {"440399", false},
        {"130000", false}, {"4", false},     {"", false},       {"04", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AreaUsesRimtalOnly(c.area), c.rimtalOnly) << c.area;
}

TEST(ConsultRules, ChannelRecordIsOneLineWithoutBlanks) {
    // Empty values still produce both keys, and the record ends with a newline.
    EXPECT_EQ(ChannelRecord("GSDKDJ", "12345"), "{\"channel\":\"GSDKDJ\",\"cpdm\":\"12345\"}\n");
    EXPECT_EQ(ChannelRecord("", ""), "{\"channel\":\"\",\"cpdm\":\"\"}\n");
}

TEST(ConsultRules, LinksAreAddressesOrMenus) {
    const struct {
        const char* link;
        const char* event;
        const char* json;
        bool isUrl;
    } cases[] = {
        {"https://a.example/x?y=1", "taxAssistant_openUrl", R"({"url":"https://a.example/x?y=1"})", true},
        {"HTTP://A", "taxAssistant_openUrl", R"({"url":"HTTP://A"})", true},
        {"http", "taxAssistant_openUrl", R"({"url":"http"})", true},
        {"htt", "taxAssistant_openWorkbench", R"({"menuCode":"htt"})", false},
        {"1101", "taxAssistant_openWorkbench", R"({"menuCode":"1101"})", false},
        {"", "taxAssistant_openWorkbench", R"({"menuCode":""})", false},
        {"a\"b\\c", "taxAssistant_openWorkbench", R"({"menuCode":"a\"b\\c"})", false},
        // Non-ASCII characters as \u escapes, as in every exchange file.
        {"\xe8\x8f\x9c\xe5\x8d\x95", "taxAssistant_openWorkbench", R"({"menuCode":"\u83dc\u5355"})", false},
        {"http://a/\xe8\x8f\x9c", "taxAssistant_openUrl", R"({"url":"http://a/\u83dc"})", true},
        {"bad\xff", "taxAssistant_openWorkbench", R"({"menuCode":"bad\ufffd"})", false},
    };
    for (const auto& c : cases) {
        const LinkRequest request = LinkRequestFor(c.link);
        EXPECT_EQ(request.event, c.event) << c.link;
        EXPECT_EQ(request.json, c.json) << c.link;
        EXPECT_EQ(request.isUrl, c.isUrl) << c.link;
    }
}

}  // namespace
}  // namespace nelto
