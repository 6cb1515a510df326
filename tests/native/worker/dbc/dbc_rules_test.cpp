/*
 * Tests the path, masking and naming helpers used when relocating a database configuration file.
 * Tails taken from old drive paths are re-rooted under a new base folder, password elements in
 * configuration XML are masked, and temporary file paths and lock names are derived from a file
 * path.
 */
#include "worker/dbc/dbc_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace nelto {
namespace {

// Only paths starting with a drive letter, colon and separator are cut. The result is the last two
// components joined by single backslashes, whatever the mix or doubling of separators. A trailing
// separator counts as an empty last component.
TEST(ExtractPathTail, LastTwoComponentsOfDrivePaths) {
    const std::pair<std::string, std::string> cases[] = {
        {"D:\\A\\RODUD\\DB\\rodud.db", "\\DB\\rodud.db"},
        {"D:/A/RODUD/DB/rodud.db", "\\DB\\rodud.db"},
        {"D:\\A/RODUD/DB/rodud.db", "\\DB\\rodud.db"},
        {"D:\\\\A\\\\RODUD\\\\DB\\\\rodud.db", "\\DB\\rodud.db"},
        {"C:\\Program Files\\客户端\\数据\\个税扣缴.db", "\\数据\\个税扣缴.db"},
        {"D:\\DB\\rodud.db", "\\DB\\rodud.db"},
        {"D:\\A\\RODUD\\DB\\", "\\DB\\"},
        // Not of the drive form, or fewer than two separators: the path is its own tail.
        {"DB\\rodud.db", "DB\\rodud.db"},
        {"\\DB\\rodud.db", "\\DB\\rodud.db"},
        {"\\\\server\\share\\DB\\rodud.db", "\\\\server\\share\\DB\\rodud.db"},
        {"C:\\rodud.db", "C:\\rodud.db"},
        {"C:\\", "C:\\"},
        {"C:rodud\\x\\y.db", "C:rodud\\x\\y.db"},
        {"", ""},
    };
    for (const auto& [path, tail] : cases) EXPECT_EQ(ExtractPathTail(path), tail) << path;
}

// Exactly one backslash joins base and tail. An empty tail gives an empty path, and an empty base
// leaves the tail as it is. Only one separator is absorbed at the join, so a doubled trailing
// separator keeps one extra.
TEST(BuildNewPath, TailUnderTheBaseFolder) {
    struct Case {
        const char* base;
        const char* tail;
        const char* path;
    };
    const Case cases[] = {
        {"E:\\U\\AppModules\\RODUD\\", "\\DB\\rodud.db", "E:\\U\\AppModules\\RODUD\\DB\\rodud.db"},
        {"E:\\U\\AppModules\\RODUD", "\\DB\\rodud.db", "E:\\U\\AppModules\\RODUD\\DB\\rodud.db"},
        {"E:\\U\\AppModules\\RODUD\\", "DB\\rodud.db", "E:\\U\\AppModules\\RODUD\\DB\\rodud.db"},
        {"E:\\U\\", "", ""},
        {"", "\\DB\\x.db", "\\DB\\x.db"},
        {"E:\\U\\\\", "\\x", "E:\\U\\\\x"},
    };
    for (const Case& c : cases) EXPECT_EQ(BuildNewPath(c.base, c.tail), c.path) << c.base << " + " << c.tail;
}

// The content of each element named like PASSWORD, JET_OLEDB_PASSWORD or DbPassword becomes six
// asterisks, whatever its length. Empty and self-closing elements stay as they are. CDATA,
// comments and nested same-named elements are skipped while searching for the close. Unclosed
// content is masked to the end, dropping a partial end tag. Tags inside comments or processing
// instructions are never masked.
TEST(MaskPasswordTexts, PasswordElementsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"<PASSWORD>secret</PASSWORD>", "<PASSWORD>******</PASSWORD>"},
        {"<JET_OLEDB_PASSWORD>x1</JET_OLEDB_PASSWORD>", "<JET_OLEDB_PASSWORD>******</JET_OLEDB_PASSWORD>"},
        {"<DbPassword a=\"1>\" b='>'>s</DbPassword>", "<DbPassword a=\"1>\" b='>'>******</DbPassword>"},
        {"<PASSWORD/><PASSWORD></PASSWORD><USERID>sa</USERID>",
         "<PASSWORD/><PASSWORD></PASSWORD><USERID>sa</USERID>"},
        {"<PASSWORD><![CDATA[a</PASSWORD>b]]></PASSWORD>", "<PASSWORD>******</PASSWORD>"},
        {"<PASSWORD>a<!-- </PASSWORD> -->b</PASSWORD>", "<PASSWORD>******</PASSWORD>"},
        {"<PASSWORD><X>a</X><PASSWORD>b</PASSWORD></PASSWORD>", "<PASSWORD>******</PASSWORD>"},
        {"<PASSWORD>secret", "<PASSWORD>******"},
        {"<PASSWORD>secret</PASSWORD", "<PASSWORD>******"},
        {"<PASSWORD>secret<!-- open", "<PASSWORD>******"},
        {"<A><PASSWORD>p1</PASSWORD><B>b</B><PASSWORD>p2</PASSWORD></A>",
         "<A><PASSWORD>******</PASSWORD><B>b</B><PASSWORD>******</PASSWORD></A>"},
        {"<!-- <PASSWORD>c</PASSWORD> --><?x <PASSWORD>p?>",
         "<!-- <PASSWORD>c</PASSWORD> --><?x <PASSWORD>p?>"},
        {"a < b <PASSWORD>x</PASSWORD>", "a < b <PASSWORD>******</PASSWORD>"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(MaskPasswordTexts(in), out) << in;
}

// Line breaks and indentation survive masking, and escaped entities count as part of the masked
// content.
TEST(MaskPasswordTexts, FormattedConfiguration) {
    const std::string in =
        "<DETAILS>\r\n"
        "        <USERID>admin</USERID>\r\n"
        "        <JET_OLEDB_PASSWORD>j&amp;p</JET_OLEDB_PASSWORD>\r\n"
        "        <MODE/>\r\n"
        "        <PASSWORD>秘密</PASSWORD>\r\n"
        "</DETAILS>\r\n";
    EXPECT_EQ(MaskPasswordTexts(in),
              "<DETAILS>\r\n"
              "        <USERID>admin</USERID>\r\n"
              "        <JET_OLEDB_PASSWORD>******</JET_OLEDB_PASSWORD>\r\n"
              "        <MODE/>\r\n"
              "        <PASSWORD>******</PASSWORD>\r\n"
              "</DETAILS>\r\n");
}

// "._tmpDest" and the stamp go before the extension, and the number is appended last. A dot in a
// folder name is not taken as an extension.
TEST(DbcTempPath, ExtensionReplaced) {
    EXPECT_EQ(DbcTempPath("C:\\c\\DB\\GRSDSDB.dbc", "20240102030405006", 7),
              "C:\\c\\DB\\GRSDSDB._tmpDest20240102030405006.dbc7");
    EXPECT_EQ(DbcTempPath("C:\\c.d\\DB\\GRSDSDB", "20240102030405006", 998),
              "C:\\c.d\\DB\\GRSDSDB._tmpDest20240102030405006998");
}

// The name is a fixed prefix plus the digest in upper-case hexadecimal.
TEST(DbcLockName, DigestOfTheUpperCasedPath) {
    // md5sum of the bytes, worked out independently.
    EXPECT_EQ(DbcLockName("C:\\TARVESK\\KVPORTAL\\APPMODULES\\RODUD\\APPCOMS\\DB\\GRSDSDB.DBC"),
              "Local\\Nelto.DBC.D3DEBE33E4D66CD11493086355F55482");
    EXPECT_EQ(DbcLockName(""), "Local\\Nelto.DBC.D41D8CD98F00B204E9800998ECF8427E");
}

}  // namespace
}  // namespace nelto
