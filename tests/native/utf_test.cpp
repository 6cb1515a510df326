#include "common/utf.h"

#include <gtest/gtest.h>

namespace nelto {
namespace {

TEST(Utf, RoundTripsAndReplacesInvalidInput) {
    const std::string text = "abc 中文 \xF0\x9F\x98\x80";
    EXPECT_EQ(Utf8ToUtf16(text), u"abc 中文 \U0001F600");
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
    struct Case { const char* in; std::u16string want; };
    const Case cases[] = {
        {"a\xFFz", u"a\uFFFDz"},          // stray byte
        {"a\xE4\xB8", u"a\uFFFD\uFFFD"},   // truncated sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},     // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.want) << c.in;
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(Utf, IsValidUtf8TakesWellFormedTextOnly) {
    struct Case { std::string_view bytes; bool valid; };
    const Case cases[] = {
        {"", true},
        {"plain ASCII", true},
        {std::string_view("a\0b", 3), true},
        {"\xC2\x80", true},                   // U+0080, the first two-byte form
        {"\xDF\xBF", true},                   // U+07FF
        {"\xE0\xA0\x80", true},               // U+0800, the first three-byte form
        {"\xE4\xB8\xAD\xE6\x96\x87", true},     // two Chinese characters
        {"\xED\x9F\xBF", true},               // U+D7FF, just below the surrogates
        {"\xEE\x80\x80", true},               // U+E000, just above them
        {"\xEF\xBF\xBF", true},               // U+FFFF
        {"\xF0\x90\x80\x80", true},           // U+10000, the first four-byte form
        {"\xF4\x8F\xBF\xBF", true},           // U+10FFFF, the last code point
        {"\x80", false},                      // a continuation byte alone
        {"\xBF", false},
        {"\xC0\x80", false},                  // overlong NUL
        {"\xC1\xBF", false},                  // overlong U+007F
        {"\xE0\x9F\xBF", false},              // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", false},          // overlong U+FFFF
        {"\xED\xA0\x80", false},              // U+D800, a surrogate
        {"\xED\xBF\xBF", false},              // U+DFFF
        {"\xF4\x90\x80\x80", false},          // U+110000, beyond the last code point
        {"\xF5\x80\x80\x80", false},
        {"\xF8\x88\x80\x80\x80", false},      // a five-byte form
        {"\xFE", false},
        {"\xFF", false},
        {"\xC2", false},                      // cut short
        {"\xE4\xB8", false},
        {"\xF0\x9F\x98", false},
        {"ab\xE4\xB8", false},                // cut short at the end of longer text
        {"\xC2\x41", false},                  // a lead byte followed by no continuation
        {"\xE4\x41\xAD", false},
        {"\xF0\x9F\x98\xC0", false},
        {"\xBA\xBA\xD7\xD6", false},          // GBK text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
    }
}

}  // namespace
}  // namespace nelto
