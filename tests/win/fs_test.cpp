#include "common/win/fs.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/win/unicode.h"
#include "tests/win/test_util.h"

namespace nelto {
namespace {

using test::ScratchFolder;

TEST(ReadTextFile, LinesJoinedWithALineBreakAfterTheLast) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"one line", "abc", "abc\r\n"},
        {"LF lines", "a\nb", "a\r\nb\r\n"},
        {"CR LF kept", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"empty file", "", ""},
        {"ANSI text", ToAnsi("中文=1"), "中文=1\r\n"},
    };
    ScratchFolder scratch;
    for (const Case& c : cases) {
        test::WriteBytes(scratch / "file.txt", c.bytes);
        EXPECT_EQ(ReadTextFile(scratch / "file.txt"), c.text) << c.name;
    }
    EXPECT_EQ(ReadTextFile(scratch / "missing.txt"), "");
}

}  // namespace
}  // namespace nelto
