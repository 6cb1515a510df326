// Own header first: it must not depend on windows.h coming before it.
#include "worker/cipher/file_cipher.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/aes.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/test_util.h"
#include "worker/cipher/md5.h"

namespace nelto {
namespace {

using test::ReadBytes;
using test::ScratchFolder;
using test::WriteBytes;

// Converted by ToAnsi, so the file holds bytes of the system's ANSI code page rather than UTF-8,
// which checks that the cipher passes non-UTF-8 text through unchanged.
const std::string kGbkXml = ToAnsi(
    "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<DBConfig><LOCALDB>C:\\客户端\\数据.db</LOCALDB>"
    "<NAME>扣缴</NAME></DBConfig>\r\n");

std::string ProgramTemp() { return test::ProgramFolder() + "Temp\\"; }

// Counts every name the pattern matches, including "." and ".." when the pattern covers them; 0
// when nothing matches.
int CountFiles(const std::string& folder, const std::string& pattern) {
    WIN32_FIND_DATAW data;
    UniqueFind find(FindFirstFileW(Widen(folder + pattern).c_str(), &data));
    int n = 0;
    if (find) {
        do ++n;
        while (FindNextFileW(find.get(), &data));
    }
    return n;
}

// Temporary files an older build of the cipher left in the program's folder.
void RemoveOldTemporaryFiles() {
    // Clears leftovers matching either pattern in the program's Temp folder, so that the later
    // counts of zero reflect this test alone.
    for (const char* pattern : {"*tmpDest.app", "*tmpSour.app"}) {
        WIN32_FIND_DATAW data;
        UniqueFind find(FindFirstFileW(Widen(ProgramTemp() + pattern).c_str(), &data));
        if (!find) continue;
        do (void)DeleteFileW(Widen(ProgramTemp() + Narrow(data.cFileName)).c_str());
        while (FindNextFileW(find.get(), &data));
    }
}

TEST(FileCipher, RoundTripOfGbkXmlMatchesTheFrameLayout) {
    RemoveOldTemporaryFiles();
    ScratchFolder dir;
    WriteBytes(dir / "plain.xml", kGbkXml);
    // 0 is success. The encrypted file must equal EncryptFramedText of the same text and key, so
    // the file layer adds nothing to the frame.
    ASSERT_EQ(FileEncrypt(dir / "plain.xml", dir / "GRSDSDB.dbc", kClientFileKey), 0);
    const std::string framed = ReadBytes(dir / "GRSDSDB.dbc");
    EXPECT_EQ(framed, EncryptFramedText(kGbkXml, kClientFileKey));
    // The raw body passed through a temporary file of this call alone, removed again.
    EXPECT_EQ(CountFiles(ProgramTemp(), "*tmpDest.app"), 0);

    // Decrypting must give back the exact bytes that were enciphered.
    ASSERT_EQ(FileDecrypt(dir / "GRSDSDB.dbc", dir / "out.xml", kClientFileKey), 0);
    EXPECT_EQ(ReadBytes(dir / "out.xml"), kGbkXml);
    EXPECT_EQ(CountFiles(ProgramTemp(), "*tmpSour.app"), 0);
    // The source is never changed.
    EXPECT_EQ(ReadBytes(dir / "GRSDSDB.dbc"), framed);
}

// The test pins these codes: 1 for a missing source on decrypt, 11 for a missing source on
// encrypt, 2 for an empty frame or one whose checksum is lower-case, and 3 for a frame holding
// only the checksum. Encrypting an empty file gives 0 and that bare checksum.
TEST(FileCipher, ResultCodesOfBadInput) {
    RemoveOldTemporaryFiles();
    ScratchFolder dir;
    const std::string emptyFrame = Md5HexUpper("");
    WriteBytes(dir / "empty.plain", "");
    WriteBytes(dir / "zero.dbc", "");
    WriteBytes(dir / "lower.dbc", [] {
        std::string f = EncryptFramedText("some plain text", kClientFileKey);
        // Lower-cases the first 32 characters, the hex checksum, so this frame differs from a
        // valid one only in case and must still be refused.
        for (int i = 0; i < 32; ++i) f[i] = static_cast<char>(tolower(f[i]));
        return f;
    }());
    WriteBytes(dir / "empty.dbc", emptyFrame);

    EXPECT_EQ(FileDecrypt(dir / "missing.dbc", dir / "m.out", kClientFileKey), 1);
    EXPECT_FALSE(FileExists(dir / "m.out"));
    EXPECT_EQ(FileEncrypt(dir / "missing.plain", dir / "m.dbc", kClientFileKey), 11);
    EXPECT_FALSE(FileExists(dir / "m.dbc"));

    EXPECT_EQ(FileDecrypt(dir / "zero.dbc", dir / "z.out", kClientFileKey), 2);
    EXPECT_EQ(FileDecrypt(dir / "lower.dbc", dir / "l.out", kClientFileKey), 2);
    // The frame of an empty plain text is the bare checksum; its empty body is never written.
    EXPECT_EQ(FileDecrypt(dir / "empty.dbc", dir / "e.out", kClientFileKey), 3);
    EXPECT_EQ(FileEncrypt(dir / "empty.plain", dir / "e.dbc", kClientFileKey), 0);
    EXPECT_EQ(ReadBytes(dir / "e.dbc"), emptyFrame);
    // Failures leave no temporary file either.
    EXPECT_EQ(CountFiles(ProgramTemp(), "*tmpSour.app"), 0);
    EXPECT_EQ(CountFiles(ProgramTemp(), "*tmpDest.app"), 0);
}

TEST(FileCipher, ReadOnlyDestinationIsReplaced) {
    ScratchFolder dir;
    WriteBytes(dir / "plain.xml", kGbkXml);
    WriteBytes(dir / "GRSDSDB.dbc", "old content");
    // A read-only destination must not stop the encryption; the test expects the old file to be
    // replaced anyway.
    ASSERT_TRUE(SetFileAttributesW(Widen(dir / "GRSDSDB.dbc").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(FileEncrypt(dir / "plain.xml", dir / "GRSDSDB.dbc", kClientFileKey), 0);
    EXPECT_EQ(ReadBytes(dir / "GRSDSDB.dbc"), EncryptFramedText(kGbkXml, kClientFileKey));
}

TEST(FileCipher, FailedReplacementLeavesTheOldFileIntact) {
    ScratchFolder dir;
    WriteBytes(dir / "plain.xml", kGbkXml);
    WriteBytes(dir / "GRSDSDB.dbc", "old content");
    {
        // Another program holds the file open without sharing deletion: it cannot be replaced.
        UniqueFile holder(CreateFileW(Widen(dir / "GRSDSDB.dbc").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
        // Sharing read and write but not delete keeps the file from being replaced, and the test
        // expects code 14.
        EXPECT_EQ(FileEncrypt(dir / "plain.xml", dir / "GRSDSDB.dbc", kClientFileKey), 14);
    }
    EXPECT_EQ(ReadBytes(dir / "GRSDSDB.dbc"), "old content");
    EXPECT_EQ(CountFiles(dir.path(), "*"), 2 + 2);  // ".", "..", plain.xml, GRSDSDB.dbc: no temporary left
}

TEST(FileCipher, MissingDestinationFoldersAreCreated) {
    ScratchFolder dir;
    WriteBytes(dir / "plain.xml", kGbkXml);
    // Both missing folders a and b must be made before the file is written.
    EXPECT_EQ(FileEncrypt(dir / "plain.xml", dir / "a\\b\\c.dbc", kClientFileKey), 0);
    EXPECT_EQ(ReadBytes(dir / "a\\b\\c.dbc"), EncryptFramedText(kGbkXml, kClientFileKey));
}

TEST(FileCipher, InPlaceConversionNeedsDeleteSource) {
    ScratchFolder dir;
    WriteBytes(dir / "f.bin", "0123456789abc");
    // With source equal to destination, the call is refused unless delete-source is set, and the
    // file stays as it was.
    EXPECT_FALSE(DESEncryptFile(dir / "f.bin", dir / "f.bin", kClientFileKey, false));
    EXPECT_EQ(ReadBytes(dir / "f.bin"), "0123456789abc");
    EXPECT_TRUE(DESEncryptFile(dir / "f.bin", dir / "f.bin", kClientFileKey, true));
    const std::string body = ReadBytes(dir / "f.bin");
    // 13 bytes in, 13 out: only the first 8-byte block changes and the 5 trailing bytes stay as
    // they were.
    EXPECT_EQ(body.size(), 13u);
    EXPECT_NE(body.substr(0, 8), "01234567");
    EXPECT_EQ(body.substr(8), "89abc");
    EXPECT_TRUE(DESDecryptFile(dir / "f.bin", dir / "f.bin", kClientFileKey, true));
    EXPECT_EQ(ReadBytes(dir / "f.bin"), "0123456789abc");
    // No temporary file named tmp_* may remain in the folder after the two in-place conversions.
    EXPECT_EQ(CountFiles(dir.path(), "tmp_*"), 0);
}

// A source that exists but cannot be read is "解密源文件失败。", not a checksum mismatch.
TEST(FileCipher, UnreadableSourceFailsWithMinusOne) {
    ScratchFolder dir;
    WriteBytes(dir / "c.dbc", EncryptFramedText(kGbkXml, kClientFileKey));
    {
        // Another program holds the source without sharing reads.
        UniqueFile holder(CreateFileW(Widen(dir / "c.dbc").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
        // An open with share mode 0 makes reading fail; the test expects -1, not the
        // checksum-mismatch code, and no output file.
        EXPECT_EQ(FileDecrypt(dir / "c.dbc", dir / "out.xml", kClientFileKey), -1);
        EXPECT_EQ(CipherErrorText(-1), "解密源文件失败。");
        EXPECT_FALSE(FileExists(dir / "out.xml"));
    }
    // Released, the same file deciphers.
    EXPECT_EQ(FileDecrypt(dir / "c.dbc", dir / "out.xml", kClientFileKey), 0);
    EXPECT_EQ(ReadBytes(dir / "out.xml"), kGbkXml);
}

// Another spelling of the source is the source: without delete-source the job refuses, with it
// the conversion happens in place; never is the source deleted as "the destination".
TEST(FileCipher, OtherSpellingsOfTheSourceAreTheSameFile) {
    ScratchFolder dir;
    ASSERT_TRUE(ForceDirectories(dir / "sub"));
    // A name with spaces, so that the file system can give it a different 8.3 short name.
    const std::string source = dir / "long file name.bin";
    const std::string plain = "0123456789abcdef-plain";
    std::string forward = source;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    std::string upper = source;
    // CharUpperBuffA upper-cases in place, and Windows paths ignore case, so this spelling names
    // the same file.
    CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
    // inPlace: the spelling names the source by path, so an in-place conversion goes back and
    // forth; a hard link is a second name that the conversion (a new file renamed) detaches.
    struct Case { const char* name; std::string spelling; bool inPlace; };
    std::vector<Case> cases = {
        {"identical", source, true},
        {"forward slashes", forward, true},
        {"upper case", upper, true},
        {"dot dot", dir / "sub\\..\\long file name.bin", true},
        {"dot", dir / ".\\long file name.bin", true},
    };
    WriteBytes(source, plain);
    wchar_t shortName[MAX_PATH] = {};
    // GetShortPathNameW gives 0 on failure and a value of at least MAX_PATH when the buffer is too
    // small; the case is added only when a differing short name came back.
    const DWORD n = GetShortPathNameW(Widen(source).c_str(), shortName, MAX_PATH);
    if (n > 0 && n < MAX_PATH && Narrow(shortName) != source) {
        cases.push_back({"8.3 short name", Narrow(shortName), true});
    } else {
        std::printf("[  SKIPPED ] 8.3 short name: this file system gives none for \"long file name.bin\"\n");
    }
    const std::string link = dir / "hard link.bin";
    if (!CreateHardLinkW(Widen(link).c_str(), Widen(source).c_str(), nullptr)) {
        std::printf("[  SKIPPED ] hard link: CreateHardLinkW failed with %lu\n", GetLastError());
    } else if (WriteBytes(source, "probe"), ReadBytes(link) != "probe") {
        std::printf("[  SKIPPED ] hard link: the file system made a copy, not a second name\n");
    } else {
        cases.push_back({"hard link", link, false});
    }
    for (const Case& c : cases) {
        // Every case starts again from the plain text.
        WriteBytes(source, plain);
        if (!c.inPlace) {
            // The in-place conversions before replaced the source by a new file: link it anew.
            (void)DeleteFileUtf8(link);
            ASSERT_TRUE(CreateHardLinkW(Widen(link).c_str(), Widen(source).c_str(), nullptr));
        }
        EXPECT_TRUE(IsSameFile(source, c.spelling)) << c.name;
        // Without delete-source, both DESEncryptFile and a TFileDES job must refuse this
        // destination and leave the source unchanged.
        EXPECT_FALSE(DESEncryptFile(source, c.spelling, kClientFileKey, false)) << c.name;
        EXPECT_EQ(ReadBytes(source), plain) << c.name;
        TFileDES job(source, TFileDES::kEncryptMode, kClientFileKey, c.spelling);
        EXPECT_FALSE(job.Ready()) << c.name;
        EXPECT_EQ(ReadBytes(source), plain) << c.name;
        // The hard link is not converted in place; its case ends after the refusals.
        if (!c.inPlace) continue;
        // In place: enciphered, and back.
        EXPECT_TRUE(DESEncryptFile(source, c.spelling, kClientFileKey, true)) << c.name;
        EXPECT_EQ(ReadBytes(source).size(), plain.size()) << c.name;
        EXPECT_NE(ReadBytes(source), plain) << c.name;
        // Decrypting from the other spelling back to the source must restore the plain text.
        EXPECT_TRUE(DESDecryptFile(c.spelling, source, kClientFileKey, true)) << c.name;
        EXPECT_EQ(ReadBytes(source), plain) << c.name;
    }
    // Different files stay different, whether the destination exists or not.
    WriteBytes(dir / "other.bin", "x");
    EXPECT_FALSE(IsSameFile(source, dir / "other.bin"));
    EXPECT_FALSE(IsSameFile(source, dir / "sub\\long file name.bin"));
    // Two spellings of the same file that does not exist still compare equal, while empty paths
    // never do.
    EXPECT_TRUE(IsSameFile(dir / "sub\\..\\new.bin", dir / "new.bin"));
    EXPECT_FALSE(IsSameFile("", ""));
}

TEST(FileCipher, TextAndFileJobsRefuseTheWrongMode) {
    ScratchFolder dir;
    WriteBytes(dir / "src", "12345678");
    // A job built in decrypt mode is ready, yet it must refuse to encrypt.
    TFileDES decryptJob(dir / "src", TFileDES::kDecryptMode, kClientFileKey, dir / "dst");
    EXPECT_TRUE(decryptJob.Ready());
    EXPECT_FALSE(decryptJob.EncryptFile());
    TFileDES missing(dir / "nothing", TFileDES::kEncryptMode, kClientFileKey, dir / "dst2");
    // A job whose source is missing is not ready and encrypts nothing.
    EXPECT_FALSE(missing.Ready());
    EXPECT_FALSE(missing.EncryptFile());
    TFileDES textJob(kClientFileKey, TFileDES::kEncryptMode);
    std::string plain;
    // A text job made in encrypt mode must refuse to decrypt.
    EXPECT_FALSE(textJob.DecryptText("12345678", plain));
}

TEST(ClientFileTool, RoundTripAndMessages) {
    ScratchFolder dir;
    WriteBytes(dir / "plain.xml", kGbkXml);
    const std::string tool = "\"" + test::ProgramFolder() + "clientfile.exe\" ";
    auto run = [&](const std::string& args) { return test::RunProcess(tool + args); };

    auto r = run("encrypt \"" + (dir / "plain.xml") + "\" \"" + (dir / "c.dbc") + "\"");
    EXPECT_EQ(r.exitCode, 0u);
    // The tool prints the result code, then its message on a second line; on success that message
    // is empty.
    EXPECT_EQ(r.output, "0\r\n\r\n");
    r = run("decrypt \"" + (dir / "c.dbc") + "\" \"" + (dir / "back.xml") + "\"");
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(ReadBytes(dir / "back.xml"), kGbkXml);

    WriteBytes(dir / "bad.dbc", std::string(40, 'x'));
    r = run("decrypt \"" + (dir / "bad.dbc") + "\" \"" + (dir / "bad.xml") + "\"");
    EXPECT_EQ(r.exitCode, 2u);
    // The exit code equals the cipher result, 2, and the message is printed in the ANSI code page.
    EXPECT_EQ(r.output, "2\r\n" + ToAnsi("解密源文件时校验码检查不一致。") + "\r\n");

    r = run("encrypt \"" + (dir / "plain.xml") + "\" \"" + (dir / "k.dbc") + "\" --key other");
    // --key replaces the client file key for the run.
    EXPECT_EQ(ReadBytes(dir / "k.dbc"), EncryptFramedText(kGbkXml, "other"));

    r = run("aes-hex 中文abc Tc8vRo2KmYw5sPz= --no-header --bits 128");
    EXPECT_EQ(r.exitCode, 0u);
    // aes-hex with --no-header and --bits 128 must print exactly what EncryptStringToHex gives for
    // the same text and key.
    EXPECT_EQ(r.output, EncryptStringToHex(ToAnsi("中文abc"), "Tc8vRo2KmYw5sPz=", true, kAes128) + "\r\n");
}

// A usage error must not look like any cipher result (2 is the checksum mismatch).
TEST(ClientFileTool, UsageErrorsExitWith64) {
    const std::string tool = "\"" + test::ProgramFolder() + "clientfile.exe\"";
    // Each argument list is malformed: no command, an unknown command, too few or too many
    // operands, an option without its value, an unsupported bit count, and an unknown option.
    for (const char* args : {"", " frobnicate", " decrypt onlyone", " encrypt a b --key", " encrypt a b c d",
                             " aes-hex text", " aes-hex text key --bits 100", " aes-hex text key --what",
                             " rebase a.dbc", " rebase a.dbc base extra"}) {
        const auto r = test::RunProcess(tool + args);
        EXPECT_EQ(r.exitCode, 64u) << args;
        EXPECT_NE(r.output.find("usage: clientfile"), std::string::npos) << args;
    }
}

}  // namespace
}  // namespace nelto
