// Own header first: it must not depend on windows.h coming before it.
#include "worker/dbc/dbc_change.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/daemon_log.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/test_util.h"
#include "worker/invoker/client_contract.h"
#include "worker/dbc/dbc_service.h"
#include "worker/cipher/file_cipher.h"

namespace nelto {
namespace {

using test::ReadBytes;
using test::ScratchFolder;
using test::WriteBytes;

// Indentation of 8, 16, 24 and 32 spaces, one per nesting depth of the rewritten XML. Every
// expected text is built from these, so a change in indent width breaks every comparison at once.
const std::string I1(8, ' '), I2(16, ' '), I3(24, ' '), I4(32, ' ');
// Every expected output starts with this declaration, and like every line built here it ends in
// CRLF.
const char kDecl[] = "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n";

// The names of the files in a folder, without "." and "..".
std::vector<std::string> FileNames(const std::string& folder) {
    // The result keeps the order FindFirstFileW/FindNextFileW return, and the before/after vector
    // comparisons rely on that order staying the same between calls.
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    // Appending "*" only lists the folder's contents when the folder string ends in a backslash;
    // every caller passes ExtractFilePath output or a path ending in "\\".
    UniqueFind find(FindFirstFileW(Widen(folder + "*").c_str(), &data));
    // If the search cannot start, for example because the folder does not exist, the result is an
    // empty list rather than an error.
    if (!find) return names;
    do {
        const std::string name = Narrow(data.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(find.get(), &data));
    return names;
}

// Temporary files the rewrite and the cipher might leave in the program's "Temp\" folder.
std::vector<std::string> TemporariesLeft() {
    std::vector<std::string> left;
    // Only names containing tmpSour or tmpDest count, so unrelated files in Temp never make a test
    // fail.
    for (const std::string& name : FileNames(test::ProgramFolder() + "Temp\\")) {
        if (name.find("tmpSour") != std::string::npos || name.find("tmpDest") != std::string::npos) {
            left.push_back(name);
        }
    }
    return left;
}

// The plain configuration (UTF-8) of a framed .dbc, or "<not decipherable>".
std::string Decipher(const std::string& dbc) {
    std::string plain;
    // Any status other than kCipherOk gives a marker string that no expected configuration equals,
    // so a failed comparison prints readable text instead of raw bytes.
    if (DecryptFramedText(ReadBytes(dbc), kClientFileKey, plain) != kCipherOk) return "<not decipherable>";
    // The deciphered text is ANSI (GBK); converting it back to UTF-8 lets it be compared with the
    // UTF-8 literals in this file.
    return FromAnsi(plain);
}

// ASSERT_TRUE in a void helper only returns from the helper, so the calling test carries on even
// when the folder could not be created.
void WriteDbc(const std::string& dbc, const std::string& xmlUtf8) {
    ASSERT_TRUE(ForceDirectories(ExtractFilePath(dbc)));
    WriteBytes(dbc, EncryptFramedText(ToAnsi(xmlUtf8), kClientFileKey));
}

// The stand-in installer's configuration as the rewrite writes it, with the given paths.
std::string StandInConfiguration(const std::string& localDb, const std::string& dataSource, const std::string& tail) {
    // localDb fills LOCALDB, dataSource fills DATASOURCE, and tail fills both backup elements. For
    // example, the first test passes the same joined path twice with tail "\DB\RODUD.db".
    return std::string(kDecl) + "<DBCONFIG>\r\n" +
           I1 + "<DATABASES>\r\n" +
           I2 + "<DATABASE>\r\n" +
           I3 + "<DISPLAY>扣缴客户端本地数据库</DISPLAY>\r\n" +
           I3 + "<NAME>RODUDMainCon</NAME>\r\n" +
           I3 + "<ENABLE>1</ENABLE>\r\n" +
           I3 + "<DBTYPE>SQLITE</DBTYPE>\r\n" +
           I3 + "<CONTYPE>0</CONTYPE>\r\n" +
           I3 + "<COMMENT/>\r\n" +
           I3 + "<LOCALDB>" + localDb + "</LOCALDB>\r\n" +
           I3 + "<CONSTR/>\r\n" +
           I3 + "<DETAILS>\r\n" +
           I4 + "<PROVIDER>SQLITE</PROVIDER>\r\n" +
           I4 + "<DATASOURCE>" + dataSource + "</DATASOURCE>\r\n" +
           I4 + "<PERSIST_SECURITY_INFO>False</PERSIST_SECURITY_INFO>\r\n" +
           I4 + "<USERID/>\r\n" +
           I4 + "<JET_OLEDB_PASSWORD/>\r\n" +
           I4 + "<MODE/>\r\n" +
           I4 + "<PASSWORD/>\r\n" +
           I4 + "<DATASOURCE_BAKUP>" + tail + "</DATASOURCE_BAKUP>\r\n" +
           I3 + "</DETAILS>\r\n" +
           I3 + "<LOCALDB_BAKUP>" + tail + "</LOCALDB_BAKUP>\r\n" +
           I2 + "</DATABASE>\r\n" +
           I1 + "</DATABASES>\r\n" +
           I1 + "<DATABACKUP_PATH/>\r\n" +
           I1 + "<DATABACKUP_LOG/>\r\n"
           "</DBCONFIG>\r\n";
}

// Each test gets a fresh client folder inside its own scratch folder. SetUp takes snapshots of the
// .dbc's folder and of the program's Temp folder after the install and before the test body runs.
// TearDown compares both again, so any test that leaves a stray file beside the .dbc or in Temp
// fails, even if its own checks passed.
class DbcChange : public ::testing::Test {
protected:
    void SetUp() override {
        client_ = dir_ / "client\\";
        test::InstallStandInClient(client_);
        dbc_ = client_ + client::kDatabaseConfig;
        // The snapshot must come after InstallStandInClient; otherwise the installed files would
        // count as leftovers.
        dbcFolderBefore_ = FileNames(ExtractFilePath(dbc_));
        tempBefore_ = TemporariesLeft();
    }
    void TearDown() override {
        // Nothing left beside the .dbc or in the program's temporary folder.
        EXPECT_EQ(FileNames(ExtractFilePath(dbc_)), dbcFolderBefore_);
        EXPECT_EQ(TemporariesLeft(), tempBefore_);
    }
    std::string OriginalDatabase() const { return client_ + "AppModules\\RODUD\\AppComs\\DB\\RODUD.db"; }

    ScratchFolder dir_;
    std::string client_;
    std::string dbc_;
    std::vector<std::string> dbcFolderBefore_;
    std::vector<std::string> tempBefore_;
};

// The base ends in a backslash and the saved tail starts with one, yet the expected path has a
// single separator: "E:\U\AppModules\RODUD\" plus "\DB\RODUD.db" gives
// "E:\U\AppModules\RODUD\DB\RODUD.db".
TEST_F(DbcChange, StandInConfigurationRepointedAndReadBack) {
    ChangeDBCFile(dbc_, "E:\\U\\AppModules\\RODUD\\");
    const std::string first = "E:\\U\\AppModules\\RODUD\\DB\\RODUD.db";
    // Comparing the whole text also checks element order, indentation and CRLF line ends, not just
    // the two paths.
    EXPECT_EQ(Decipher(dbc_), StandInConfiguration(first, first, "\\DB\\RODUD.db"));
    // The file is what the client reads: checksum, then the DES body of the GBK text.
    EXPECT_EQ(ReadBytes(dbc_), EncryptFramedText(ToAnsi(StandInConfiguration(first, first, "\\DB\\RODUD.db")),
                                                 kClientFileKey));

    // A second base without the trailing backslash; the saved tails carry over.
    ChangeDBCFile(dbc_, "F:\\V\\AppModules\\RODUD");
    // Without the trailing backslash the rewrite inserts one, so "F:\V\AppModules\RODUD" plus
    // "\DB\RODUD.db" gives the same shape as the first call.
    const std::string second = "F:\\V\\AppModules\\RODUD\\DB\\RODUD.db";
    EXPECT_EQ(Decipher(dbc_), StandInConfiguration(second, second, "\\DB\\RODUD.db"));
}

TEST_F(DbcChange, UnchangedPathsLeaveTheFileByteForByte) {
    const std::string original = ReadBytes(dbc_);
    // The base the paths already have.
    ChangeDBCFile(dbc_, client_ + "AppModules\\RODUD\\AppComs\\");
    EXPECT_EQ(ReadBytes(dbc_), original);

    // After a rewrite, the same base again changes nothing.
    ChangeDBCFile(dbc_, "E:\\U\\");
    const std::string rewritten = ReadBytes(dbc_);
    // Without this guard, a base that happened to match the original would make the next check
    // prove nothing.
    ASSERT_NE(rewritten, original);
    ChangeDBCFile(dbc_, "E:\\U\\");
    EXPECT_EQ(ReadBytes(dbc_), rewritten);
}

TEST_F(DbcChange, CorruptChecksumLeavesTheFileUntouched) {
    std::string framed = ReadBytes(dbc_);
    // Swapping between 'A' and 'B' changes the first byte whatever its value was, which breaks the
    // leading checksum.
    framed[0] = framed[0] == 'A' ? 'B' : 'A';
    WriteBytes(dbc_, framed);
    TDBCChangeService service;
    service.ChangeDBCFile(dbc_, "E:\\U\\");
    EXPECT_EQ(ReadBytes(dbc_), framed);
    // The expected message is matched exactly, including the double space before ErrInfo.
    EXPECT_EQ(service.ErrorText(),
              "FileDecrypt File [" + dbc_ + "]  ErrInfo:[" + CipherErrorText(kDecryptChecksum) + "]");

    TDBCChangeService missing;
    missing.ChangeDBCFile(dbc_ + ".none", "E:\\U\\");
    // A missing file only sets the error text; TearDown then confirms that no ".none" file was
    // created.
    EXPECT_EQ(missing.ErrorText(), "File [" + dbc_ + ".none] not found!");
}

TEST_F(DbcChange, FailedWriteLeavesTheOldFileIntact) {
    const std::string original = ReadBytes(dbc_);
    TDBCChangeService service;
    {
        // Another program holds the file open without sharing deletion: it can be read, not replaced.
        UniqueFile holder(CreateFileW(Widen(dbc_).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
        // The call runs while the handle is still open, and the failure is reported at the
        // read-back stage (kEncryptReadBack).
        service.ChangeDBCFile(dbc_, "E:\\U\\");
    }
    // The handle closed at the end of the block above, so this read sees what the failed rewrite
    // left on disk.
    EXPECT_EQ(ReadBytes(dbc_), original);
    EXPECT_EQ(service.ErrorText(),
              "FileEncrypt [" + dbc_ + "] Err :[" + CipherErrorText(kEncryptReadBack) + "]");
}

// Two processes rewriting one .dbc at once: both finish and the file is one whole configuration.
TEST_F(DbcChange, ConcurrentRewritesFromProcesses) {
    // Without a trailing backslash: before the closing quote it would escape it.
    const std::vector<std::string> bases = {"E:\\A", "E:\\B", "E:\\C", "E:\\D"};
    std::vector<PROCESS_INFORMATION> running;
    for (const std::string& base : bases) {
        // All four processes start before any is waited on, so their rewrites of the same .dbc can
        // overlap.
        std::wstring command = Widen("\"" + test::ProgramFolder() + "clientfile.exe\" rebase \"" + dbc_ + "\" \"" +
                                     base + "\"");
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        running.push_back(pi);
    }
    for (PROCESS_INFORMATION& pi : running) {
        // Wrapping the handles closes them at the end of each iteration, whether or not the checks
        // pass.
        const UniqueHandle process(pi.hProcess);
        const UniqueHandle thread(pi.hThread);
        // Each process gets 120000 ms, two minutes, to finish.
        EXPECT_EQ(WaitForSingleObject(process.get(), 120000), WAIT_OBJECT_0);
        // The code starts at 1, so a failed GetExitCodeProcess cannot pass as a clean exit.
        DWORD code = 1;
        EXPECT_TRUE(GetExitCodeProcess(process.get(), &code));
        EXPECT_EQ(code, 0u);
    }
    const std::string text = Decipher(dbc_);
    bool one = false;
    for (const std::string& base : bases) {
        const std::string path = base + "\\DB\\RODUD.db";
        // The text must equal the complete configuration for exactly one base. A torn or
        // interleaved file matches none of them, so one stays false.
        one = one || text == StandInConfiguration(path, path, "\\DB\\RODUD.db");
    }
    EXPECT_TRUE(one) << text;
}

// An empty expected text means the file must stay byte-for-byte as it was written.
struct RewriteCase {
    const char* name;
    const char* base;
    std::string input;     // configuration text (UTF-8)
    std::string expected;  // the rewritten text, or empty: the file stays as it is
};

// There is no whitespace between elements, so each expected Out text also checks that the rewrite
// reformats the XML into indented CRLF lines.
std::string Db(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<DBCONFIG><DATABASES>" + body + "</DATABASES></DBCONFIG>\r\n";
}

std::string Out(const std::string& databases) {
    return std::string(kDecl) + "<DBCONFIG>\r\n" + I1 + "<DATABASES>\r\n" + databases + I1 + "</DATABASES>\r\n" +
           "</DBCONFIG>\r\n";
}

TEST(DbcChangeRules, Table) {
    const std::vector<std::string> tempBefore = TemporariesLeft();
    // In these cases, a path's derived tail is its last folder plus the file name: "D:\A\B\x.db"
    // gives "\B\x.db". A missing backup element is appended as the last child of its parent. An
    // empty LOCALDB or a missing DETAILS only skips that part. "paths already in place" shows that
    // a missing LOCALDB_BAKUP alone does not cause a write. Malformed XML, a different root, or no
    // DATABASES leaves the file unchanged.
    const std::vector<RewriteCase> cases = {
        {"the saved tail wins over the current path", "F:\\V\\",
         Db("<DATABASE><LOCALDB>E:\\U\\X\\Y\\cur.db</LOCALDB><LOCALDB_BAKUP>\\DB\\saved.db</LOCALDB_BAKUP></DATABASE>"),
         Out(I2 + "<DATABASE>\r\n" + I3 + "<LOCALDB>F:\\V\\DB\\saved.db</LOCALDB>\r\n" + I3 +
             "<LOCALDB_BAKUP>\\DB\\saved.db</LOCALDB_BAKUP>\r\n" + I2 + "</DATABASE>\r\n")},
        {"an empty saved tail is taken from the path", "F:\\V\\",
         Db("<DATABASE><LOCALDB_BAKUP/><LOCALDB>D:\\A\\RODUD\\DB\\rodud.db</LOCALDB></DATABASE>"),
         Out(I2 + "<DATABASE>\r\n" + I3 + "<LOCALDB_BAKUP>\\DB\\rodud.db</LOCALDB_BAKUP>\r\n" + I3 +
             "<LOCALDB>F:\\V\\DB\\rodud.db</LOCALDB>\r\n" + I2 + "</DATABASE>\r\n")},
        {"forward slashes and doubled backslashes", "E:\\U\\",
         Db("<DATABASE><LOCALDB>D:/A/RODUD/DB/rodud.db</LOCALDB><DETAILS>"
            "<DATASOURCE>D:\\\\A\\\\RODUD\\\\DB\\\\rodud.db</DATASOURCE></DETAILS></DATABASE>"),
         Out(I2 + "<DATABASE>\r\n" + I3 + "<LOCALDB>E:\\U\\DB\\rodud.db</LOCALDB>\r\n" + I3 + "<DETAILS>\r\n" + I4 +
             "<DATASOURCE>E:\\U\\DB\\rodud.db</DATASOURCE>\r\n" + I4 +
             "<DATASOURCE_BAKUP>\\DB\\rodud.db</DATASOURCE_BAKUP>\r\n" + I3 + "</DETAILS>\r\n" + I3 +
             "<LOCALDB_BAKUP>\\DB\\rodud.db</LOCALDB_BAKUP>\r\n" + I2 + "</DATABASE>\r\n")},
        {"a relative path is its own tail", "E:\\U\\AppModules\\RODUD\\",
         Db("<DATABASE><LOCALDB>DB\\rodud.db</LOCALDB></DATABASE>"),
         Out(I2 + "<DATABASE>\r\n" + I3 + "<LOCALDB>E:\\U\\AppModules\\RODUD\\DB\\rodud.db</LOCALDB>\r\n" + I3 +
             "<LOCALDB_BAKUP>DB\\rodud.db</LOCALDB_BAKUP>\r\n" + I2 + "</DATABASE>\r\n")},
        {"empty path and missing details skip that part only", "E:\\U\\",
         Db("<DATABASE><LOCALDB></LOCALDB><DETAILS><DATASOURCE>D:\\A\\B\\x.db</DATASOURCE></DETAILS></DATABASE>"
            "<DATABASE><LOCALDB>D:\\A\\B\\y.db</LOCALDB></DATABASE>"),
         Out(I2 + "<DATABASE>\r\n" + I3 + "<LOCALDB/>\r\n" + I3 + "<DETAILS>\r\n" + I4 +
             "<DATASOURCE>E:\\U\\B\\x.db</DATASOURCE>\r\n" + I4 + "<DATASOURCE_BAKUP>\\B\\x.db</DATASOURCE_BAKUP>\r\n" +
             I3 + "</DETAILS>\r\n" + I2 + "</DATABASE>\r\n" + I2 + "<DATABASE>\r\n" + I3 +
             "<LOCALDB>E:\\U\\B\\y.db</LOCALDB>\r\n" + I3 + "<LOCALDB_BAKUP>\\B\\y.db</LOCALDB_BAKUP>\r\n" + I2 +
             "</DATABASE>\r\n")},
        {"escaping, CDATA, comments, attributes", "E:\\U\\",
         Db("<!-- c --><DATABASE id=\"1&amp;2\"><COMMENT>a &amp; b &lt; 'c' &gt;</COMMENT><CONSTR><![CDATA[x]]></CONSTR>"
            "<LOCALDB>D:\\A\\B\\z.db</LOCALDB></DATABASE>"),
         Out(I2 + "<!-- c -->\r\n" + I2 + "<DATABASE id=\"1&amp;2\">\r\n" + I3 +
             "<COMMENT>a &amp; b &lt; 'c' &gt;</COMMENT>\r\n" + I3 + "<CONSTR><![CDATA[x]]></CONSTR>\r\n" + I3 +
             "<LOCALDB>E:\\U\\B\\z.db</LOCALDB>\r\n" + I3 + "<LOCALDB_BAKUP>\\B\\z.db</LOCALDB_BAKUP>\r\n" + I2 +
             "</DATABASE>\r\n")},
        {"paths already in place", "E:\\U\\",
         Db("<DATABASE><LOCALDB>E:\\U\\B\\z.db</LOCALDB><DETAILS><DATASOURCE/></DETAILS></DATABASE>"), ""},
        {"no DATABASES", "E:\\U\\", "<DBCONFIG><LOCALDB>D:\\A\\B\\z.db</LOCALDB></DBCONFIG>", ""},
        {"another root", "E:\\U\\", "<CONFIG><DATABASES><DATABASE><LOCALDB>D:\\A\\B\\z.db</LOCALDB></DATABASE>"
                                    "</DATABASES></CONFIG>", ""},
        {"not XML", "E:\\U\\", "<DBCONFIG><DATABASES>", ""},
    };
    // Each case runs in its own scratch folder, so one case's output cannot feed into the next.
    for (const RewriteCase& c : cases) {
        ScratchFolder dir;
        const std::string dbc = dir / "GRSDSDB.dbc";
        WriteDbc(dbc, c.input);
        // These are the encrypted bytes just written, kept for the no-change cases.
        const std::string before = ReadBytes(dbc);
        ChangeDBCFile(dbc, c.base);
        if (c.expected.empty()) {
            EXPECT_EQ(ReadBytes(dbc), before) << c.name;
        } else {
            EXPECT_EQ(Decipher(dbc), c.expected) << c.name;
        }
        // Only the .dbc may remain beside itself; a leftover temporary or backup would add a name
        // here.
        EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"GRSDSDB.dbc"}) << c.name;
    }
    // The Temp folder check is done once after all cases, because this test has no fixture to do
    // it.
    EXPECT_EQ(TemporariesLeft(), tempBefore);
}

// The configuration dumps in the log carry no password; the file keeps them.
TEST(DbcChangeLog, PasswordsMasked) {
    ScratchFolder dir;
    const std::string dbc = dir / "GRSDSDB.dbc";
    WriteDbc(dbc, Db("<DATABASE><LOCALDB>D:\\A\\B\\z.db</LOCALDB><DETAILS><USERID>sa</USERID>"
                     "<JET_OLEDB_PASSWORD>j3tSecret</JET_OLEDB_PASSWORD><PASSWORD>pa55Secret</PASSWORD>"
                     "</DETAILS></DATABASE>"));
    // The log is deleted first so the searches below only see lines from this run; a failed delete
    // of a missing file is fine.
    const std::string logFile = DaemonLog().GetLogFileName();
    (void)DeleteFileUtf8(logFile);
    ChangeDBCFile(dbc, "E:\\U\\");
    const std::string log = FromAnsi(ReadBytes(logFile));
    // These enter/leave markers and the three dump headings must all appear, which shows that both
    // the free function and the service method logged their start and end.
    for (const char* line : {"LogEnter[ChangeDBCFile]", "LogEnter[TDBCChangeService.ChangeDBCFile]",
                             "before ChangeXML:\r\n", "After ChangeXML:\r\n", "End FormatXml:\r\n",
                             "LogLeave[TDBCChangeService.ChangeDBCFile]", "LogLeave[ChangeDBCFile]"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // The dump is the formatted XML, so the masked element appears at the fourth indent with
    // exactly six asterisks.
    EXPECT_NE(log.find(I4 + "<PASSWORD>******</PASSWORD>\r\n"), std::string::npos) << log;
    // Both passwords contain "Secret", so this one search proves that neither leaked into any of
    // the dumps.
    EXPECT_EQ(log.find("Secret"), std::string::npos) << log;
    // Only password elements are masked; USERID appears as it is.
    EXPECT_NE(log.find("<USERID>sa</USERID>"), std::string::npos) << log;
    const std::string text = Decipher(dbc);
    // Masking applies only to the log, and the rewritten file still holds both passwords
    // unchanged.
    EXPECT_NE(text.find("<JET_OLEDB_PASSWORD>j3tSecret</JET_OLEDB_PASSWORD>"), std::string::npos) << text;
    EXPECT_NE(text.find("<PASSWORD>pa55Secret</PASSWORD>"), std::string::npos) << text;
}

// A failed parse is logged with the file and the reason; nothing else happens.
TEST(DbcChangeLog, ParseFailureLogged) {
    ScratchFolder dir;
    const std::string dbc = dir / "GRSDSDB.dbc";
    // The truncated root makes the parse fail, which the Table test shows leaves the file
    // unchanged.
    WriteDbc(dbc, "<DBCONFIG><DATABASES>");
    // From an empty log: one at its size limit empties itself at the next line.
    const std::string logFile = DaemonLog().GetLogFileName();
    (void)DeleteFileUtf8(logFile);
    ChangeDBCFile(dbc, "E:\\U\\");
    const std::string log = FromAnsi(ReadBytes(logFile));
    // Only the prefix is matched, because the reason after "err :[" comes from the parser.
    EXPECT_NE(log.find("TDBCChangeService.ChangeDBC File:[" + dbc + "] ,err :["), std::string::npos) << log;
}

TEST(DbcChangeText, EncryptAndDecryptLeaveNoTemporary) {
    const std::vector<std::string> tempBefore = TemporariesLeft();
    ScratchFolder dir;
    const std::string dbc = dir / "GRSDSDB.dbc";
    // The Chinese text becomes multi-byte GBK, so the round trip is checked on non-ASCII bytes as
    // well.
    const std::string plain = ToAnsi("<DBCONFIG><PASSWORD>秘密</PASSWORD></DBCONFIG>");
    std::string error;
    ASSERT_TRUE(EncryptTextToDBC(dbc, plain, error)) << error;
    // The written file must match EncryptFramedText byte for byte, so the same input always
    // encrypts to the same output.
    EXPECT_EQ(ReadBytes(dbc), EncryptFramedText(plain, kClientFileKey));
    std::string text;
    ASSERT_TRUE(DecryptDBCToText(dbc, text, error)) << error;
    EXPECT_EQ(text, plain);
    EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"GRSDSDB.dbc"});

    // Nothing to write is a failure, and the old file stays.
    EXPECT_FALSE(EncryptTextToDBC(dbc, "", error));
    EXPECT_EQ(error, CipherErrorText(kEncryptNoSource));
    EXPECT_EQ(ReadBytes(dbc), EncryptFramedText(plain, kClientFileKey));

    EXPECT_FALSE(DecryptDBCToText(dir / "none.dbc", text, error));
    // For a missing file, the error message embeds the path between two Chinese words rather than
    // using a cipher error text.
    EXPECT_EQ(error, "文件" + (dir / "none.dbc") + "不存在");
    // Both the encrypt and decrypt calls must leave Temp as it was, including on the two failing
    // calls.
    EXPECT_EQ(TemporariesLeft(), tempBefore);
}

}  // namespace
}  // namespace nelto
