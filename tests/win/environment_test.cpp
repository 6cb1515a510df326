#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/win/bstr.h"
#include "common/win/unicode.h"

// The users' systems run with the Chinese ANSI code page; every ANSI file of the system depends on it.
TEST(Environment, AnsiCodePageIsGbk) {
    EXPECT_EQ(GetACP(), 936u);
    EXPECT_EQ(nelto::ToAnsi("中文"), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(nelto::FromAnsi("\xD6\xD0\xCE\xC4"), "中文");
}

// ASCII texts are taken as they are, others go through UTF-16: either way the bytes are those of
// the conversion through UTF-16 (every byte below 0x80, NUL included, is the same character in
// UTF-8 and in the ANSI code page).
TEST(Environment, AnsiConversionsMatchTheWideOnes) {
    std::string everyAscii;
    for (int c = 0; c < 0x80; ++c) everyAscii += static_cast<char>(c);
    const std::string texts[] = {"", "{\"a\":\"\\u4e2d\"}\r\n", everyAscii, "中文 and ASCII", std::string("x\0中", 5),
                                 "\xD6\xD0\xCE\xC4", "\x80\xFF"};
    for (const std::string& text : texts) {
        const std::wstring viaAnsi = nelto::AnsiToWide(text);
        EXPECT_EQ(nelto::FromAnsi(text), nelto::Narrow(viaAnsi)) << text;
        EXPECT_EQ(nelto::ToAnsi(text), nelto::WideToAnsi(nelto::Widen(text))) << text;
    }
}

// A BSTR made from UTF-8 holds what Widen makes of the text, invalid UTF-8 included.
TEST(Environment, BstrFromUtf8MatchesWiden) {
    const std::string texts[] = {"",         "ASCII",    "中文", std::string("a\0b", 3),
                                 "\xE4\xB8", "\xFF\xFE", std::string(1 << 20, 'x')};
    for (const std::string& text : texts) {
        const nelto::UniqueBstr value(nelto::AllocBstrUtf8(text));
        ASSERT_TRUE(value);
        EXPECT_EQ(nelto::BstrView(value.get()), nelto::Widen(text)) << text.substr(0, 16);
    }
}
