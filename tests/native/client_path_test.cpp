#include "common/client_path.h"

#include <gtest/gtest.h>

#include <string>

namespace nelto {
namespace {

TEST(IsClientFolderText, OnlyLocalDrivePathsWithoutControlOrReservedCharacters) {
    using namespace std::string_literals;
    struct Case { std::string path; bool ok; };
    const Case cases[] = {
        {"C:\\Program Files\\Tarvesk\\KvPortal\\", true},
        {"d:/KvPortal/", true},
        {"Z:\\", true},
        {"C:\\扣缴客户端\\", true},
        {"C:\\a b\\x.y\\", true},
        // Not a local drive path.
        {"", false}, {"C:", false}, {"C:KvPortal\\", false}, {"KvPortal\\", false}, {"\\\\server\\share\\", false},
        {"\\\\?\\C:\\KvPortal\\", false}, {"\\\\.\\C:\\", false}, {"1:\\x\\", false},
        // Control characters anywhere: the Win32 call would see a shorter text than the one checked.
        {"C:\\Users\\Public\\x.bat\0"s, false},
        {"C:\\Users\\Public\\\0\\"s, false},
        {"C:\\a\r\n【2024-01-01 00:00:00.000】forged\\", false},
        {"C:\\a\tb\\", false},
        {"C:\\a\x1F\\", false},
        {"C:\\a\x7F\\", false},
        {"C:\\a\xC2\x85\\", false},  // U+0085, next line
        {"C:\\a\xC2\x9F\\", false},
        {"C:\\a\xC2\xA0\\", true},   // U+00A0 is no control character
        // Reserved characters, and a second ':' (alternate data streams, "C:\x:y").
        {"C:\\a\"b\\", false}, {"C:\\a<b\\", false}, {"C:\\a>b\\", false}, {"C:\\a|b\\", false},
        {"C:\\a?\\", false}, {"C:\\a*\\", false}, {"C:\\a:b\\", false}, {"C:\\x.exe:stream", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsClientFolderText(c.path), c.ok) << "'" << c.path << "' size " << c.path.size();
}

}  // namespace
}  // namespace nelto
