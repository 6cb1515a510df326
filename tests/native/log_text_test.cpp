#include "common/log_text.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json_util.h"

namespace nelto {
namespace {

using namespace std::string_literals;

TEST(EscapeControlCharacters, WritesEveryControlCharacterAsAnEscape) {
    struct Case { std::string text; std::string logged; };
    const Case cases[] = {
        {"", ""},
        {"C:\\Program Files\\KvPortal\\DeZazevozor.exe", "C:\\Program Files\\KvPortal\\DeZazevozor.exe"},
        {"a\r\n【2024-01-01 00:00:00.000】forged", "a\\u000D\\u000A【2024-01-01 00:00:00.000】forged"},
        {"x\0y"s, "x\\u0000y"},
        {"\t\x1F\x7F", "\\u0009\\u001F\\u007F"},
        {"a\xC2\x85" "b\xC2\x9F", "a\\u0085b\\u009F"},  // C1: next line, application program command
        {"\xC2\xA0中文", "\xC2\xA0中文"},
        {"\\u000D", "\\u000D"},  // text that already looks like an escape stays as it is
        {"end\xC2", "end\xC2"},  // a cut sequence is no control character
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeControlCharacters(c.text), c.logged) << c.logged;
}

// The enter line of an action logs the parameters as compact JSON: that text must hold no control
// character and no line separator whatever the request carried.
TEST(EscapeControlCharacters, CompactJsonOfTheParametersNeedsNoFurtherEscaping) {
    Json params = Json::object();
    params["path"] = "C:\\a\r\n【2024-01-01 00:00:00.000】forged\0"s;
    params["c1"] = "\xC2\x85\xC2\x9F";
    params["separators"] = "\xE2\x80\xA8\xE2\x80\xA9";  // U+2028, U+2029
    params["del"] = "\x7F";
    params["nested"] = Json{{"k\nkey", Json::array({"\r", "\x01"})}};
    const std::string line = ToCompactJson(params);
    for (const char ch : line) {
        const auto c = static_cast<unsigned char>(ch);
        EXPECT_TRUE(c >= 0x20 && c < 0x80) << "byte " << static_cast<int>(c) << " in " << line;
    }
    EXPECT_EQ(EscapeControlCharacters(line), line);
    EXPECT_EQ(ParseJsonObject(line), params);
}

}  // namespace
}  // namespace nelto
