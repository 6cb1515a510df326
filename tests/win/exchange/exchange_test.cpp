/*
 * Tests for the file exchange between the service and a worker process, run against temporary
 * folders that stand for the service folder S. WriteRequestFiles puts each request into a new
 * S\Temp\{GUID}\Request.json and points InParam of the section in S\NeltoParam.ini at it; the
 * worker reads InParam, and WriteResponse puts Response.json beside the request and sets outParam
 * and Return; ReadResponseFiles then follows outParam back, decides whether the file may be read
 * and the folder deleted, and yields the timeout envelope when it may not. Helpers here read and
 * write the INI directly so each case can preset or inspect the keys between those calls.
 */
#include "common/exchange.h"

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "common/daemon_log.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/test_util.h"

// The test program never calls DaemonLogModuleInit, so the debug switch is off in every case here:
// the "keep the folder when debugging" rule is not exercised, only the deletion rule around it.

namespace nelto {
namespace {

using test::ReadBytes;
using test::ScratchFolder;
using test::WriteBytes;

const char* const kSection = "27";

// Reads one key, with "<missing>" as the default so that an absent key can be told apart from a
// key written with an empty value.
std::string Ini(const std::string& service, const std::string& section, const std::string& key) {
    // Values longer than the buffer come back cut short; the paths used here are well below 1024
    // characters.
    wchar_t value[1024] = {};
    GetPrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(), L"<missing>", value, 1024,
                             Widen(service + "NeltoParam.ini").c_str());
    return Narrow(value);
}

// Writes one key straight into the INI, so a test can preset stale or hostile values before
// calling the code under test.
void SetIni(const std::string& service, const std::string& section, const std::string& key,
            const std::string& value) {
    WritePrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(), Widen(value).c_str(),
                               Widen(service + "NeltoParam.ini").c_str());
}

// Accepts exactly the braced 38-character form with upper-case hex digits: '{' at 0, dashes at 9,
// 14, 19 and 24, '}' at 37, giving groups of 8, 4, 4, 4 and 12 digits.
bool IsUpperGuid(const std::string& name) {
    if (name.size() != 38 || name.front() != '{' || name.back() != '}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const char c = name[i];
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// One line of pure ASCII ended by the only CR LF.
void ExpectOneAsciiLine(const std::string& bytes) {
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    // find_first_of matches a CR or an LF, so this holds only if the first such byte is the CR of
    // the final pair; a lone LF earlier in the text fails it.
    EXPECT_EQ(bytes.find_first_of("\r\n"), bytes.size() - 2) << bytes;
    for (const char c : bytes) EXPECT_LT(static_cast<unsigned char>(c), 0x80u) << bytes;
}

// The folder must end with a backslash, since the pattern is formed by appending "*"; a missing
// folder yields an empty list, and subfolders are listed along with files.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    UniqueFind find(FindFirstFileW(Widen(folder + "*").c_str(), &data));
    if (!find) return names;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(Narrow(name));
    } while (FindNextFileW(find.get(), &data));
    return names;
}

// ---- request ----

struct RequestCase {
    const char* text;
    const char* line;  // expected file bytes without the CR LF
};

TEST(WriteRequestFiles, WritesOneCompactEscapedAsciiLineInANewGuidFolder) {
    const RequestCase cases[] = {
        {R"({"a":1})", R"({"a":1})"},
        {"{ \"name\" : \"张三\",\n \"n\": [1, 2] }", R"({"name":"\u5f20\u4e09","n":[1,2]})"},
        {R"({"z":{"y":"\u00e9"},"a":true})", R"({"z":{"y":"\u00e9"},"a":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ScratchFolder s;
        const std::string folder = WriteRequestFiles(s.path(), kSection, c.text);
        // "Temp\" is 5 characters and "{GUID}\" is 38 + 1, so e.g. a scratch path of 20 characters
        // gives a folder path of 64.
        ASSERT_EQ(folder.size(), s.path().size() + 5 + 39) << folder;
        EXPECT_EQ(folder.substr(0, s.path().size() + 5), s / "Temp\\");
        EXPECT_TRUE(IsUpperGuid(folder.substr(s.path().size() + 5, 38))) << folder;
        EXPECT_EQ(folder.back(), '\\');
        const std::string bytes = ReadBytes(folder + "Request.json");
        EXPECT_EQ(bytes, std::string(c.line) + "\r\n");
        ExpectOneAsciiLine(bytes);
        // Only Request.json is present, so no temporary file from the write is left behind.
        EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"Request.json"});
        EXPECT_EQ(Ini(s.path(), kSection, "InParam"), folder + "Request.json");
        // An empty string rather than "<missing>" shows that outParam is written as empty, not
        // removed, so no earlier result stays named.
        EXPECT_EQ(Ini(s.path(), kSection, "outParam"), "");
    }
}

TEST(WriteRequestFiles, ClearsOutParamKeepsReturnAndOtherSections) {
    ScratchFolder s;
    // Stale values in this section and a value in another section, to show which keys the request
    // write touches.
    SetIni(s.path(), kSection, "outParam", "C:\\old\\Response.json");
    SetIni(s.path(), kSection, "Return", "0");
    SetIni(s.path(), "5", "outParam", "other");
    ASSERT_FALSE(WriteRequestFiles(s.path(), kSection, "{}").empty());
    EXPECT_EQ(Ini(s.path(), kSection, "outParam"), "");
    EXPECT_EQ(Ini(s.path(), kSection, "Return"), "0");
    EXPECT_EQ(Ini(s.path(), "5", "outParam"), "other");
}

TEST(WriteRequestFiles, EachRequestGetsItsOwnFolder) {
    ScratchFolder s;
    const std::string first = WriteRequestFiles(s.path(), kSection, "{}");
    const std::string second = WriteRequestFiles(s.path(), kSection, "{}");
    EXPECT_NE(first, second);
    EXPECT_EQ(Ini(s.path(), kSection, "InParam"), second + "Request.json");
}

TEST(WriteRequestFiles, TextThatIsNoObjectWritesNothing) {
    // Empty text, an array, text that does not parse and a truncated object: none is a JSON
    // object.
    for (const char* text : {"", "[1]", "not json", "{\"a\":"}) {
        SCOPED_TRACE(text);
        ScratchFolder s;
        SetIni(s.path(), kSection, "InParam", "before");
        EXPECT_EQ(WriteRequestFiles(s.path(), kSection, text), "");
        // Nothing at all is created on refusal, not even the Temp folder.
        EXPECT_FALSE(DirectoryExists(s / "Temp"));
        EXPECT_EQ(Ini(s.path(), kSection, "InParam"), "before");
    }
}

// An INI file that cannot be written: read-only, and held open without write sharing (Wine run
// by root writes read-only files; the sharing rule it keeps).
UniqueFile LockIni(const std::string& service) {
    // Read-only alone is not enough everywhere, so the file is also held open with read sharing
    // only, which refuses any writer.
    SetFileAttributesW(Widen(service + "NeltoParam.ini").c_str(), FILE_ATTRIBUTE_READONLY);
    UniqueFile holder(CreateFileW(Widen(service + "NeltoParam.ini").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // The holder must stay alive for the whole call under test; releasing it early would let the
    // INI write succeed.
    EXPECT_TRUE(holder);
    return holder;
}

// Each write the request depends on, failing in turn: no request folder is given back, and
// InParam never names a file that is not this request.
TEST(WriteRequestFiles, AnyFailedWriteGivesNoRequestFolder) {
    // A fixed GUID, passed as the fourth argument, lets a case put an obstacle at the exact folder
    // the request will use.
    const std::string guid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
    struct Case {
        const char* name;
        UniqueFile (*arrange)(const std::string& service, const std::string& folder);
        // "before" when the INI write itself fails; "" when the INI was already updated and the
        // file write failed after it, so InParam ends empty rather than naming a file that was
        // never written.
        const char* inParam;  // afterwards
    };
    const Case cases[] = {
        {"NeltoParam.ini cannot be written",
         [](const std::string& service, const std::string&) { return LockIni(service); }, "before"},
        {"Request.json cannot be replaced (a folder of that name)",
         [](const std::string&, const std::string& folder) {
             // A folder named Request.json is in the way, so the final file cannot be put in
             // place.
             EXPECT_TRUE(ForceDirectories(folder + "Request.json"));
             return UniqueFile();
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder s;
        const std::string folder = s / ("Temp\\" + guid + "\\");
        SetIni(s.path(), kSection, "InParam", "before");
        UniqueFile holder = c.arrange(s.path(), folder);
        EXPECT_EQ(WriteRequestFiles(s.path(), kSection, R"({"a":1})", guid), "");
        // Released before the INI is read back and before the next case, so the file can be opened
        // again.
        holder.reset();
        SetFileAttributesW(Widen(s / "NeltoParam.ini").c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(Ini(s.path(), kSection, "InParam"), c.inParam);
        // A failed write leaves no temporary file behind in the request folder.
        EXPECT_FALSE(FileExists(folder + "Request.~tmp"));
    }
    // The same name with nothing in the way works.
    ScratchFolder s;
    // With nothing in the way the same GUID gives the expected folder, so the failures above come
    // from the obstacles alone.
    EXPECT_EQ(WriteRequestFiles(s.path(), kSection, R"({"a":1})", guid), s / ("Temp\\" + guid + "\\"));
}

// ---- response ----

struct ReturnCase {
    const char* result;
    const char* expectedReturn;
};

TEST(WriteResponse, WritesResponseBesideTheRequestAndSetsOutParamAndReturn) {
    // Return becomes "0" only when messageCode is the string "00000000" exactly; a different code,
    // no code, a number or a trailing space all give "-1".
    const ReturnCase cases[] = {
        {R"({"messageCode":"00000000","data":{"name":"张三"}})", "0"},
        {R"({"messageCode":"10000001","data":{}})", "-1"},
        {R"({"data":{}})", "-1"},
        {R"({"messageCode":0})", "-1"},
        {R"({"messageCode":"00000000 "})", "-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        ScratchFolder s;
        const std::string folder = WriteRequestFiles(s.path(), kSection, "{}");
        // Preset so that the test shows Return is written on every response, not left from before.
        SetIni(s.path(), kSection, "Return", "stale");
        // Every case is a valid object, so the parsed result is dereferenced directly.
        const Json result = *ParseJsonObject(c.result);
        // The worker's view: ReadInParam gives the request file, and the response goes into the
        // same folder.
        ASSERT_TRUE(WriteResponse(s.path(), kSection, ReadInParam(s.path(), kSection), result));
        const std::string bytes = ReadBytes(folder + "Response.json");
        ExpectOneAsciiLine(bytes);
        // The response is the compact form of the result plus one CR LF, with non-ASCII escaped so
        // the line stays ASCII.
        EXPECT_EQ(bytes, ToCompactJson(result) + "\r\n");
        EXPECT_FALSE(FileExists(folder + "Response.~tmp"));
        EXPECT_EQ(Ini(s.path(), kSection, "outParam"), folder + "Response.json");
        EXPECT_EQ(Ini(s.path(), kSection, "Return"), c.expectedReturn);
    }
}

TEST(Exchange, ChineseTextSurvivesTheRoundTrip) {
    ScratchFolder s;
    const std::string folder = WriteRequestFiles(s.path(), kSection, R"({"name":"张三"})");
    Json request;
    ASSERT_TRUE(ReadRequestFile(ReadInParam(s.path(), kSection), request));
    EXPECT_EQ(JsonText(request, "name"), "张三");
    ASSERT_TRUE(WriteResponse(s.path(), kSection, ReadInParam(s.path(), kSection),
                  Json{{"messageCode", "00000000"}, {"data", {{"name", JsonText(request, "name")}}}}));
    // messageCode "00000000" makes this a success, so the request folder is also deleted here.
    const ResponseFiles response = ReadResponseFiles(s.path(), kSection, folder);
    ASSERT_TRUE(response.read);
    EXPECT_TRUE(response.success);
    const auto parsed = ParseJsonObject(response.text);
    ASSERT_TRUE(parsed);
    // The dotted key reaches into the nested data object.
    EXPECT_EQ(JsonText(*parsed, "data.name"), "张三");
}

// An old Response.json that cannot be deleted but can be renamed (read-only) is kept as
// "Response.json<digits>". (Request.json always goes into a new folder, where none exists yet; it
// takes the same path.)
TEST(WriteResponse, UndeletableOldResponseIsKeptUnderANumberedName) {
    ScratchFolder s;
    const std::string folder = WriteRequestFiles(s.path(), kSection, "{}");
    // A read-only file refuses deletion but can still be renamed, which is the path this test
    // forces.
    WriteBytes(folder + "Response.json", "old\r\n");
    SetFileAttributesW(Widen(folder + "Response.json").c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(WriteResponse(s.path(), kSection, folder + "Request.json", Json{{"messageCode", "00000000"}}));
    EXPECT_EQ(ReadBytes(folder + "Response.json"), "{\"messageCode\":\"00000000\"}\r\n");
    EXPECT_EQ(Ini(s.path(), kSection, "outParam"), folder + "Response.json");
    std::vector<std::string> kept;
    for (const auto& name : FolderNames(folder)) {
        if (name.starts_with("Response.json") && name != "Response.json") kept.push_back(name);
    }
    ASSERT_EQ(kept.size(), 1u);
    // "Response.json" is 13 characters, so the rest of the kept name is its numeric suffix.
    const std::string digits = kept[0].substr(13);
    ASSERT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << kept[0];
    EXPECT_LE(std::stoi(digits), 64998);
    // The renamed file still holds the old bytes; only its name changed.
    EXPECT_EQ(ReadBytes(folder + kept[0]), "old\r\n");
}

// Held open without FILE_SHARE_DELETE, the old file can be neither deleted nor renamed (delete
// access is needed for both): the INI must not point at its stale content.
TEST(WriteResponse, OldResponseHeldOpenIsNeverReportedAsTheResult) {
    ScratchFolder s;
    const std::string folder = WriteRequestFiles(s.path(), kSection, "{}");
    const std::string old = folder + "Response.json";
    WriteBytes(old, "old\r\n");
    // Opened without FILE_SHARE_DELETE, so neither deleting nor renaming the old file is allowed
    // while the handle lives.
    UniqueFile holder(CreateFileW(Widen(old).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);
    const bool written = WriteResponse(s.path(), kSection, folder + "Request.json", Json{{"messageCode", "00000000"}});
    // Whether the write went through is judged by the file's content, since some systems let the
    // held file be replaced anyway.
    const bool moved = ReadBytes(old) != "old\r\n";
    // A reported success must mean the new content is really in place; a refusal must leave the
    // old content untouched.
    EXPECT_EQ(written, moved);
    holder.reset();
    if (moved) {
        // A system that lets the held file go: the plain rule applies.
        EXPECT_EQ(ReadBytes(old), "{\"messageCode\":\"00000000\"}\r\n");
        EXPECT_EQ(Ini(s.path(), kSection, "outParam"), old);
    } else {
        // outParam stays empty, so the stale "old" bytes are never read as this request's result.
        EXPECT_EQ(Ini(s.path(), kSection, "outParam"), "");
        EXPECT_EQ(ReadResponseFiles(s.path(), kSection, folder).text, TimeoutResult());
    }
}

TEST(WriteResponse, ReplacesAStaleTemporaryFile) {
    ScratchFolder s;
    const std::string folder = WriteRequestFiles(s.path(), kSection, "{}");
    // A leftover longer than the new result: if it were overwritten in place without truncation,
    // its tail would survive after the new bytes.
    WriteBytes(folder + "Response.~tmp", "left over from a crash, much longer than the result\r\n");
    ASSERT_TRUE(WriteResponse(s.path(), kSection, folder + "Request.json", Json{{"messageCode", "1"}}));
    // The final file holds only the new line, none of the leftover bytes.
    EXPECT_EQ(ReadBytes(folder + "Response.json"), "{\"messageCode\":\"1\"}\r\n");
}

// ---- reading the result ----

TEST(ReadResponseFiles, SuccessReadsTheResultAndDeletesTheRequestFolder) {
    ScratchFolder s;
    const std::string folder = WriteRequestFiles(s.path(), kSection, "{}");
    ASSERT_TRUE(WriteResponse(s.path(), kSection, folder + "Request.json", Json{{"messageCode", "00000000"}}));
    const ResponseFiles response = ReadResponseFiles(s.path(), kSection, folder);
    EXPECT_TRUE(response.read);
    EXPECT_TRUE(response.success);
    EXPECT_EQ(response.text, "{\"messageCode\":\"00000000\"}\r\n");
    // Only the request folder goes; the Temp folder above it stays for later requests.
    EXPECT_FALSE(DirectoryExists(folder));
    EXPECT_TRUE(DirectoryExists(s / "Temp"));
    // The last log entry closes with this marker line after a successful read.
    EXPECT_TRUE(DaemonLog().LastLog().ends_with("end..............\r\n")) << DaemonLog().LastLog();
}

TEST(ReadResponseFiles, FailureReadsTheResultAndKeepsTheFolder) {
    ScratchFolder s;
    const std::string folder = WriteRequestFiles(s.path(), kSection, "{}");
    ASSERT_TRUE(WriteResponse(s.path(), kSection, folder + "Request.json", Json{{"messageCode", "10000001"}}));
    const ResponseFiles response = ReadResponseFiles(s.path(), kSection, folder);
    EXPECT_TRUE(response.read);
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.text, "{\"messageCode\":\"10000001\"}\r\n");
    // A failed result (Return "-1") is read but its folder is kept, along with the response file
    // in it.
    EXPECT_TRUE(FileExists(folder + "Response.json"));
}

TEST(ReadResponseFiles, NoResultGivesTheTimeoutEnvelope) {
    EXPECT_EQ(TimeoutResult(),
              R"({"messageCode":"10009998","data":{"text":"\u8bf7\u6c42\u8d85\u65f6\uff0c\u8bf7\u7a0d\u5019)"
              R"(\u518d\u8bd5\u6216\u8054\u7cfb\u8f6f\u4ef6\u670d\u52a1\u5546\u534f\u52a9\u89e3\u51b3\u3002"}})");
    // The envelope's data.text, once parsed, is plain Unicode text.
    EXPECT_EQ(JsonText(*ParseJsonObject(TimeoutResult()), "data.text"),
              "请求超时，请稍候再试或联系软件服务商协助解决。");
    // Three ways a result can be absent: outParam empty, naming a file that does not exist, or
    // naming the request folder itself rather than a file.
    const char* const outParams[] = {"", "<missing>", "<folder>"};
    for (const char* outParam : outParams) {
        SCOPED_TRACE(outParam);
        ScratchFolder s;
        const std::string folder = WriteRequestFiles(s.path(), kSection, "{}");
        // Return "0" left from an earlier run must not turn a missing result into a success.
        SetIni(s.path(), kSection, "Return", "0");
        const std::string value = std::string(outParam) == "<missing>"  ? folder + "Response.json"
                                  : std::string(outParam) == "<folder>" ? folder
                                                                        : std::string();
        SetIni(s.path(), kSection, "outParam", value);
        const ResponseFiles response = ReadResponseFiles(s.path(), kSection, folder);
        EXPECT_FALSE(response.read);
        EXPECT_FALSE(response.success) << "Return is still \"0\" from an earlier run";
        EXPECT_EQ(response.text, TimeoutResult());
        // With nothing read the request folder is kept.
        EXPECT_TRUE(DirectoryExists(folder));
    }
}

// Where outParam points, relative to S; "*" is the request folder.
struct PlacementCase {
    const char* where;
    bool passRequestFolder;
    bool read;
    bool folderDeleted;
};

TEST(ReadResponseFiles, AcceptsAndDeletesOnlyWhereAllowed) {
    const PlacementCase cases[] = {
        {"*", true, true, true},
        {"*", false, true, true},
        // A late worker of an earlier request: another GUID folder.
        {"Temp\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\\", true, false, false},
        {"Temp\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\\", false, true, true},
        {"", true, false, false},
        {"*sub\\", true, false, false},
        // Read, but never deleted: not a GUID subfolder of S\Temp\.
        {"", false, true, false},
        {"Temp\\", false, true, false},
        {"Temp\\plain\\", false, true, false},
        {"Temp\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}x\\", false, true, false},
        {"Temp\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\\inner\\", false, true, false},
        {"Other\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\\", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.where) + (c.passRequestFolder ? " with" : " without") + " request folder");
        ScratchFolder s;
        const std::string requestFolder = WriteRequestFiles(s.path(), kSection, "{}");
        std::string where = c.where;
        // "*" is replaced by the request folder, so "*sub\" becomes a subfolder of it; every other
        // entry is relative to S.
        const std::string folder = where.starts_with("*") ? requestFolder + where.substr(1) : s.path() + where;
        ASSERT_TRUE(ForceDirectories(folder));
        // The same success result everywhere, so read and deletion depend only on where the file
        // lies.
        WriteBytes(folder + "Response.json", "{\"messageCode\":\"00000000\"}\r\n");
        SetIni(s.path(), kSection, "outParam", folder + "Response.json");
        SetIni(s.path(), kSection, "Return", "0");
        const ResponseFiles response =
            ReadResponseFiles(s.path(), kSection, c.passRequestFolder ? requestFolder : std::string());
        EXPECT_EQ(response.read, c.read);
        EXPECT_EQ(response.text, c.read ? "{\"messageCode\":\"00000000\"}\r\n" : TimeoutResult());
        // A folder that was read from but not deleted keeps its result file, checked below.
        EXPECT_EQ(DirectoryExists(folder), !c.folderDeleted);
        if (!c.folderDeleted) {
            EXPECT_EQ(ReadBytes(folder + "Response.json"), "{\"messageCode\":\"00000000\"}\r\n");
        }
        // The INI and the Temp folder are never removed, whatever outParam names.
        EXPECT_TRUE(FileExists(s / "NeltoParam.ini"));
        EXPECT_TRUE(DirectoryExists(s / "Temp"));
    }
}

// A program outside this system (the client path) may keep its result elsewhere: outside the
// Temp folder of S a file written since the call started counts; inside it only the own folder.
// The call's own request folder goes after every success, also when the result lay elsewhere.
TEST(ReadResponseFiles, WithAStartTimeAlsoFreshResultsOutsideTemp) {
    struct Case {
        const char* where;  // relative to S; "*" is the request folder; "<other>" outside S
        bool old;           // written an hour before the call started
        bool read;
        bool folderDeleted;
        bool requestFolderDeleted;  // after a success, wherever its result was found
        bool failure = false;       // Return "-1"
    };
    const Case cases[] = {
        {"*", false, true, true, true},
        {"Temp\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\\", false, false, false, false},
        {"Temp\\plain\\", false, false, false, false},
        {"Temp\\", false, false, false, false},
        {"*sub\\", false, false, false, false},
        {"<other>", false, true, false, true},
        {"<other>", true, false, false, false},
        {"<other>", false, true, false, false, true},
        {"", false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.where) + (c.old ? " old" : " fresh"));
        ScratchFolder s;
        ScratchFolder outside;
        // Taken before the request is written, so every file written afterwards counts as fresh.
        const std::uint64_t started = FileTimeNow();
        const std::string requestFolder = WriteRequestFiles(s.path(), kSection, "{}");
        const std::string where = c.where;
        // "<other>" is a separate scratch folder outside S; the rest follow the same mapping as in
        // the test above.
        const std::string folder = where == "<other>"      ? outside.path()
                                   : where.starts_with("*") ? requestFolder + where.substr(1)
                                                            : s.path() + where;
        ASSERT_TRUE(ForceDirectories(folder));
        const std::string file = folder + "Response.json";
        WriteBytes(file, "{\"messageCode\":\"00000000\"}\r\n");
        if (c.old) {
            // FILETIME counts 100-nanosecond units, so 36 000 000 000 units are 3 600 seconds, one
            // hour before the start.
            const std::uint64_t hourAgo = started - 36000000000ull;
            // FILETIME is split into its low and high 32-bit halves.
            const FILETIME time{static_cast<DWORD>(hourAgo), static_cast<DWORD>(hourAgo >> 32)};
            // Write-attributes access is all SetFileTime needs; no sharing, as nothing else has
            // the file open.
            UniqueFile handle(CreateFileW(Widen(file).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                                          nullptr));
            // Only the last-write time is set; creation and access times are left as they are.
            ASSERT_TRUE(SetFileTime(handle.get(), nullptr, nullptr, &time));
        }
        SetIni(s.path(), kSection, "outParam", file);
        SetIni(s.path(), kSection, "Return", c.failure ? "-1" : "0");
        // With a start time given, a fresh file outside S\Temp also counts, while inside Temp only
        // the request's own folder does.
        const ResponseFiles response = ReadResponseFiles(s.path(), kSection, requestFolder, started);
        EXPECT_EQ(response.read, c.read);
        // The failure case is read but is no success, and its request folder is then kept.
        EXPECT_EQ(response.success, c.read && !c.failure);
        EXPECT_EQ(response.text, c.read ? "{\"messageCode\":\"00000000\"}\r\n" : TimeoutResult());
        EXPECT_EQ(DirectoryExists(folder), !c.folderDeleted);
        // After a success the request folder is deleted even when the result lay elsewhere, as in
        // the "<other>" and "" cases.
        EXPECT_EQ(DirectoryExists(requestFolder), !c.requestFolderDeleted);
        if (!c.folderDeleted) {
            EXPECT_TRUE(FileExists(file));
        }
    }
}

TEST(ReadResponseFiles, ComparesFoldersCanonicallyAndWithoutCase) {
    ScratchFolder s;
    const std::string folder = WriteRequestFiles(s.path(), kSection, "{}");
    // messageCode "1" makes Return "-1", so no read deletes the folder and all three reads below
    // find the same result.
    ASSERT_TRUE(WriteResponse(s.path(), kSection, folder + "Request.json", Json{{"messageCode", "1"}}));
    // The same folder without its trailing backslash must still be taken as the request folder.
    std::string odd = folder.substr(0, folder.size() - 1);  // no trailing backslash
    // The second spelling goes out of Temp and back in with "..", naming the same folder by
    // another path.
    for (const std::string& given : {odd, s.path() + "Temp\\..\\Temp\\" + folder.substr(s.path().size() + 5)}) {
        SCOPED_TRACE(given);
        EXPECT_TRUE(ReadResponseFiles(s.path(), kSection, given).read);
    }
    std::string upper = folder;
    // Only ASCII letters are raised; the GUID is already upper case, so only letters in the
    // scratch path change.
    for (char& ch : upper) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    EXPECT_TRUE(ReadResponseFiles(s.path(), kSection, upper).read) << upper;
}

struct LinesCase {
    const char* text;
    const char* joined;
};

TEST(JoinTextLines, EveryLineEndsWithCrLf) {
    // A lone LF, a lone CR or a CR LF each end a line, a last line without an ending gets a CR LF,
    // empty text stays empty, and a trailing ending adds no empty line.
    const LinesCase cases[] = {
        {"", ""},
        {"abc", "abc\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\nb", "a\r\nb\r\n"},
        {"a\n\nb\n", "a\r\n\r\nb\r\n"},
        {"a\rb", "a\r\nb\r\n"},
        {"\r\n", "\r\n"},
        {"x\r\n\r\n", "x\r\n\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(JoinTextLines(c.text), c.joined) << c.text;
}

TEST(ReadResponseFiles, ReadsTheFileAsAnsiLines) {
    // The file bytes are taken as ANSI text unless they start with the UTF-8 byte-order mark;
    // either way the result is UTF-8 text with CR LF line endings.
    const LinesCase cases[] = {
        {"abc", "abc\r\n"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"\xD5\xC5\xC8\xFD\r\n", "张三\r\n"},  // GBK
        {"\xEF\xBB\xBF\xE5\xBC\xA0", "张\r\n"},  // UTF-8 with its byte-order mark
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ScratchFolder s;
        const std::string folder = WriteRequestFiles(s.path(), kSection, "{}");
        WriteBytes(folder + "Response.json", c.text);
        SetIni(s.path(), kSection, "outParam", folder + "Response.json");
        // Return "-1" marks the result as a failure, so it is read as it is and its folder is
        // kept.
        SetIni(s.path(), kSection, "Return", "-1");
        EXPECT_EQ(ReadResponseFiles(s.path(), kSection, folder).text, c.joined);
    }
}

// ---- deleting folders ----

TEST(DeleteFolderTree, RemovesNestedFilesAndReadOnlyEntries) {
    ScratchFolder s;
    const std::string root = s / "root\\";
    ASSERT_TRUE(ForceDirectories(root + "a\\b\\c"));
    WriteBytes(root + "top.txt", "1");
    WriteBytes(root + "a\\b\\deep.txt", "2");
    WriteBytes(root + "a\\ro.txt", "3");
    // A read-only file, which a plain delete refuses, must still be removed.
    SetFileAttributesW(Widen(root + "a\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(DeleteFolderTree(root));
    EXPECT_FALSE(DirectoryExists(root));
    EXPECT_TRUE(DirectoryExists(s.path()));
    // A folder that is already gone counts as deleted, so calling twice is no failure.
    EXPECT_TRUE(DeleteFolderTree(root));  // already gone
}

TEST(DeleteFolderTree, RemovesLinksWithoutEnteringThem) {
    ScratchFolder s;
    const std::string target = s / "target";
    ASSERT_TRUE(ForceDirectories(target + "\\inner"));
    WriteBytes(target + "\\keep.txt", "keep");
    const std::string root = s / "root\\";
    ASSERT_TRUE(ForceDirectories(root));
    WriteBytes(root + "file.txt", "x");

    // The link is only counted as made if keep.txt can be reached through it; otherwise the test
    // is skipped rather than failed.
    if (!test::MakeDirectoryLink(root + "link", target, "keep.txt")) {
        GTEST_SKIP() << "this system creates neither junctions (FSCTL_SET_REPARSE_POINT) nor directory "
                        "symbolic links (CreateSymbolicLinkW) that lead to their target";
    }
    EXPECT_TRUE(DeleteFolderTree(root));
    EXPECT_FALSE(DirectoryExists(root));
    // The link itself goes, but the folder it leads to and its files remain.
    EXPECT_EQ(ReadBytes(target + "\\keep.txt"), "keep");
    EXPECT_TRUE(DirectoryExists(target + "\\inner"));
}

TEST(DeleteFolder, RemovesLinksWithoutEnteringThem) {
    ScratchFolder scratch;
    const std::string target = scratch / "target\\";
    const std::string victim = scratch / "victim\\";
    ASSERT_TRUE(ForceDirectories(target + "inner\\"));
    test::WriteBytes(target + "keep.txt", "keep");
    test::WriteBytes(target + "inner\\keep.txt", "keep");
    ASSERT_TRUE(ForceDirectories(victim + "sub\\"));
    test::WriteBytes(victim + "sub\\file.txt", "gone");
    test::WriteBytes(victim + "file.txt", "gone");
    if (!test::MakeDirectoryLink(victim + "link", scratch / "target", "keep.txt")) {
        GTEST_SKIP() << "this system makes neither junctions nor directory symbolic links that lead to "
                        "their target";
    }
    // The void variant follows the same rule: it removes the link but never deletes through it.
    DeleteFolder(victim);
    EXPECT_FALSE(DirectoryExists(victim));
    EXPECT_TRUE(FileExists(target + "keep.txt"));
    EXPECT_TRUE(FileExists(target + "inner\\keep.txt"));
}

TEST(DeleteFolder, PlainTreeAndMissingFolder) {
    ScratchFolder scratch;
    const std::string folder = scratch / "tree\\";
    ASSERT_TRUE(ForceDirectories(folder + "a\\b\\"));
    test::WriteBytes(folder + "a\\b\\c.txt", "x");
    DeleteFolder(folder);
    EXPECT_FALSE(DirectoryExists(folder));
    // A missing folder is no error, and the parent folder stays.
    DeleteFolder(scratch / "never\\");
    EXPECT_TRUE(DirectoryExists(scratch.path()));
}

// ---- worker side and paths ----

TEST(ReadInParam, EmptyWithoutIniOrKey) {
    ScratchFolder s;
    // No INI file at all yields an empty string.
    EXPECT_EQ(ReadInParam(s.path(), kSection), "");
    SetIni(s.path(), "other", "InParam", "x");
    // A key of that name in another section, or another key in this section, still yields empty.
    EXPECT_EQ(ReadInParam(s.path(), kSection), "");
    SetIni(s.path(), kSection, "outParam", "y");
    EXPECT_EQ(ReadInParam(s.path(), kSection), "");
    SetIni(s.path(), kSection, "InParam", "C:\\a\\Request.json");
    EXPECT_EQ(ReadInParam(s.path(), kSection), "C:\\a\\Request.json");
}

TEST(GetServicePath, IsTheParentOfTheModuleFolder) {
    std::string folder = test::ProgramFolder();
    // ProgramFolder ends with a backslash; dropping it lets ExtractFilePath return the parent
    // folder, itself ending in a backslash.
    folder.pop_back();
    EXPECT_EQ(GetServicePath(nullptr), ExtractFilePath(folder));
    EXPECT_EQ(GetServicePath(nullptr).back(), '\\');
}

// ---- with the stand-in worker ----

struct WorkerCase {
    const char* control;  // value of "testWorker"
    unsigned long exitCode;
    bool read;
    const char* text;  // expected result text when read
};

TEST(TestWorker, AnswersThroughTheFiles) {
    const WorkerCase cases[] = {
        {nullptr, 0, true, "{\"messageCode\":\"00000000\",\"data\":{}}\r\n"},
        {R"({"mode":"write","result":{"messageCode":"00000000","data":{"name":"张三"}}})", 0, true,
         "{\"messageCode\":\"00000000\",\"data\":{\"name\":\"\\u5f20\\u4e09\"}}\r\n"},
        {R"({"mode":"none"})", 0, false, nullptr},
        {R"({"mode":"exit","exitCode":5})", 5, false, nullptr},
        {R"({"mode":"sleep","sleepMs":50,"then":"invalid"})", 0, true, "not json\r\n"},
        {R"({"mode":"late","sleepMs":0})", 0, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control ? c.control : "no testWorker key");
        ScratchFolder s;
        ASSERT_TRUE(CopyFileW(Widen(test::ProgramFolder() + "test_worker.exe").c_str(),
                              Widen(s / "Httpd.Nelto.exe").c_str(), FALSE));
        Json request = {{"name", "张三"}};
        if (c.control) request["testWorker"] = *ParseJsonObject(c.control);
        const std::string folder = WriteRequestFiles(s.path(), kSection, ToCompactJson(request));
        ASSERT_FALSE(folder.empty());
        // The section is the only argument and S the working folder.
        const auto run = test::RunProcess("\"" + s / "Httpd.Nelto.exe" + "\" " + kSection, s.path());
        EXPECT_EQ(run.exitCode, c.exitCode);
        const ResponseFiles response = ReadResponseFiles(s.path(), kSection, folder);
        EXPECT_EQ(response.read, c.read);
        // Text that is not JSON is still read as it is; parsing is left to the caller.
        EXPECT_EQ(response.text, c.read ? c.text : TimeoutResult());
        const std::string log = ReadBytes(s / "test_worker.log");
        // The worker writes exactly one log line per run, ended by CR LF.
        EXPECT_EQ(log.find("\r\n"), log.size() - 2) << log;
        EXPECT_NE(log.find("\tsection=27\t"), std::string::npos) << log;
    }
}

TEST(TestWorker, UnderItsClientNameOnlyRecordsTheLaunch) {
    ScratchFolder s;
    // Under this client's name the same program behaves differently, only recording how it was
    // launched.
    ASSERT_TRUE(CopyFileW(Widen(test::ProgramFolder() + "test_worker.exe").c_str(),
                          Widen(s / "DeZazevozor.exe").c_str(), FALSE));
    const std::string command = "\"" + s / "DeZazevozor.exe" + "\" -a b";
    EXPECT_EQ(test::RunProcess(command, s.path()).exitCode, 0u);
    std::string folder = s.path();
    folder.pop_back();
    // The recorded working folder has no trailing backslash, hence the pop_back above; "show=none"
    // is the recorded show mode.
    EXPECT_EQ(ReadBytes(s / "launches.log"), "cmd=" + command + "\tcwd=" + folder + "\tshow=none\r\n");
    // No worker log appears, so nothing of the exchange ran under this name.
    EXPECT_FALSE(FileExists(s / "test_worker.log"));
}

}  // namespace
}  // namespace nelto
