/*
 * Tests the IHttpClient against a local configuration server that SetUp loads and resets, and
 * whose log records each request's method, path, headers, body and whether it came over TLS. Path
 * prefixes such as /gen/N, /short, /slow, /404, /norange, /badrange, /huge and /tohttp choose what
 * the server sends. The fixture's Download helper keeps every progress record and its status text,
 * which FailText and Notified search. The tests cover defaults and URL parts, failure texts and
 * retries, query escaping, certificate checks, headers, response limits, the registry's protocol
 * value, and downloads through .tmp and .sdc files with resume, size limits, progress and abort.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "assistant/http/download_rules.h"
#include "assistant/http/http_text.h"
#include "assistant/http/http_client.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/assistant/config_server.h"
#include "tests/win/test_util.h"

namespace nelto {
namespace {

using test::ConfigServer;
using test::ReadBytes;
using test::ScratchFolder;
using test::WriteBytes;

// The date and time parts of the Last-Modified time the server gives to generated bodies;
// downloads are expected to carry it onto the local file.
const HttpDateTime kGenTime{2022, 11, 15, 8, 12, 31};  // Last-Modified of the generated bodies
// Compared verbatim with the client's failure text for a body shorter than the server declared.
const char kSizeMismatch[] = "下载文件与服务器上记录的大小不一致，请重试!";
const char kTooLarge[] = "超过下载文件大小限制！";

std::string Gen(std::size_t n) {
    std::string s(n, '\0');
    // Byte i is i mod 251, for example byte 300 is 49. Gen(300) is therefore the first 300 bytes
    // of Gen(1000), which the resume cases rely on.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

void SetLastWrite(const std::string& file, const HttpDateTime& t) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(t.Year);
    st.wMonth = static_cast<WORD>(t.Month);
    st.wDay = static_cast<WORD>(t.Day);
    st.wHour = static_cast<WORD>(t.Hour);
    st.wMinute = static_cast<WORD>(t.Minute);
    st.wSecond = static_cast<WORD>(t.Second);
    FILETIME ft;
    // SystemTimeToFileTime reads the SYSTEMTIME as UTC.
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    // FILE_WRITE_ATTRIBUTES is enough to change times, and only the last-write time is set below.
    UniqueFile f(CreateFileW(Widen(file).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(f);
    ASSERT_TRUE(SetFileTime(f.get(), nullptr, nullptr, &ft));
}

void WriteSdc(const std::string& sdc, const std::string& len, const std::string& lastModified, const std::string& etag) {
    // Writes the [server] section of an INI file: the declared length, the Last-Modified text, and
    // the ETag wrapped in quotes.
    for (const auto& [key, value] : {std::pair<const char*, std::string>{"ContentLen", len},
                                     {"LastModified", lastModified}, {"ETag", "\"" + etag + "\""}}) {
        ASSERT_TRUE(WritePrivateProfileStringW(L"server", Widen(key).c_str(), Widen(value).c_str(), Widen(sdc).c_str()));
    }
}

struct Record {
    // A copy of the notification taken during the callback.
    THttpDownloadInfo info;
    std::string status;
};

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Load()) << "the configuration server is not running (NELTO_CONFIG_SERVER)";
        server.Reset();
        client = CreateHttpClient();
        ASSERT_TRUE(client);
    }

    // The requests of a method and path seen by the server.
    std::vector<nlohmann::json> Requests(const std::string& method, const std::string& path) {
        std::vector<nlohmann::json> found;
        for (const auto& r : server.Log()) {
            if (r["method"] == method && r["path"] == path) found.push_back(r);
        }
        return found;
    }

    int Download(const std::string& path, const std::string& file, bool abortAtExecuting = false) {
        records.clear();
        // Returns the client's result, which the tests read as 0 for success, -1 for failure and 1
        // for an abort. The address of marker travels as the parameter of each notification.
        return client->DownloadFile(server.HttpBase() + path, file, [&](const THttpDownloadInfo& info, bool& abort) {
            // The status text is copied into the record, and the pointer is cleared, so no record
            // holds a pointer into the client's memory once the callback returns.
            records.push_back({info, info.StatusText ? info.StatusText : ""});
            records.back().info.StatusText = nullptr;
            // Asks to abort at the first executing notification; the tests expect Download to
            // return 1 then.
            if (abortAtExecuting && info.State == TFileTranState::dsExecuting) abort = true;
        }, &marker);
    }
    std::string FailText() const {
        for (const auto& r : records) {
            // The first failure or error record, or an empty string when the download did not
            // fail.
            if (r.info.State == TFileTranState::dsFail || r.info.State == TFileTranState::dsError) return r.status;
        }
        return {};
    }
    bool Notified(TFileTranState state) const {
        for (const auto& r : records) {
            if (r.info.State == state) return true;
        }
        return false;
    }

    ConfigServer server;
    UniqueCom<IHttpClient> client;
    std::vector<Record> records;
    int marker = 0;
};

TEST_F(HttpClientTest, DefaultsCloneAndUrlParts) {
    EXPECT_EQ(client->GetAgent(), ExtractFileName(ModuleFileName(nullptr)));
    EXPECT_EQ(client->GetAccessType(), THttpAccessType::hatUsePreConfig);
    EXPECT_EQ(client->GetTimeOut(), 60000u);
    EXPECT_EQ(client->GetMaxDownloadSize(), 2097152000);
    EXPECT_EQ(client->GetDownloadBufferSize(), 131072);
    EXPECT_EQ(client->GetDownloadRequestTimes(), 1);
    EXPECT_FALSE(client->GetResumeBrokenTransfer());
    client->SetProxy("p:8080");
    client->SetDownloadRequestTimes(3);
    // The clone carries the proxy and the request count. Clear then sets both back to their
    // defaults.
    auto copy = client->Clone();
    EXPECT_EQ(copy->GetProxy(), "p:8080");
    EXPECT_EQ(copy->GetDownloadRequestTimes(), 3);
    copy->Clear();
    EXPECT_EQ(copy->GetProxy(), "");
    EXPECT_EQ(copy->GetDownloadRequestTimes(), 1);

    TURLParts parts;
    ASSERT_TRUE(client->CrackUrl("https://u:pw@host.example:8443/a/b.json?x=1&y=2", parts));
    EXPECT_EQ(parts.nScheme, 4);
    EXPECT_EQ(parts.Scheme, "https");
    EXPECT_EQ(parts.HostName, "host.example");
    EXPECT_EQ(parts.Port, 8443);
    EXPECT_EQ(parts.UserName, "u");
    EXPECT_EQ(parts.Password, "pw");
    EXPECT_EQ(parts.UrlPath, "/a/b.json");
    EXPECT_EQ(parts.ExtraInfo, "?x=1&y=2");
    EXPECT_FALSE(client->CrackUrl("no url", parts));

    const std::string tempName = client->CreateTempFileName(".x");
    // The temporary name adds 40 characters to the temp folder path: 38, plus the two of ".x".
    EXPECT_EQ(tempName.size(), varTempPath().size() + 38 + 2) << tempName;
    EXPECT_EQ(client->GetTempDownloadFile("C:\\d\\x.dat"), "C:\\d\\x.dat.tmp");
    // The configuration file takes the place of the .tmp suffix, so both helper files sit next to
    // the target.
    EXPECT_EQ(client->GetDownloadConfigFile("C:\\d\\x.dat.tmp"), "C:\\d\\x.dat.sdc");
}

TEST_F(HttpClientTest, FailuresAnswerTheirTexts) {
    const struct {
        std::string url;
        // A text ending in '[' is checked as a prefix, because the rest depends on the system's
        // error.
        std::string text;  // the whole text, or its start when it ends in '['
    } cases[] = {
        {"", "URL地址为空！"},
        {"not a url", "解析URL失败！"},
        {"ftp://127.0.0.1/x", "URL类型不是HTTP/HTTPS！"},
        {server.ClosedBase() + "/x", "发送请求失败:["},
    };
    for (const auto& c : cases) {
        std::string response;
        EXPECT_FALSE(client->Get(c.url, nullptr, nullptr, response)) << c.url;
        if (c.text.back() == '[') {
            // rfind at position 0 returns 0 only when the response starts with the text.
            EXPECT_EQ(response.rfind(c.text, 0), 0u) << response;
        } else {
            EXPECT_EQ(response, c.text);
        }
    }
}

TEST_F(HttpClientTest, ThreeSendsThenTheStatus) {
    client->SetDownloadRequestTimes(3);
    std::string response;
    EXPECT_FALSE(client->Get(server.HttpBase() + "/404/guide.json", nullptr, nullptr, response));
    // After three sends the response carries the last status, while GetLastError holds the status
    // part alone.
    EXPECT_EQ(response, "发送请求失败:[404]Not Found");
    EXPECT_EQ(client->GetLastError(), "[404]Not Found");
    // One request per try, so the server logs three GETs.
    EXPECT_EQ(Requests("GET", "/404/guide.json").size(), 3u);
}

TEST_F(HttpClientTest, ChineseQueryGoesAsUtf8Escapes) {
    std::string response;
    ASSERT_TRUE(client->Get(server.HttpBase() + "/gen/10/q?name=张三&x=1", nullptr, nullptr, response)) << response;
    // The server logs the path as it arrived: the Chinese name as lower-case percent escapes of
    // its UTF-8 bytes, and the ASCII part as it was.
    EXPECT_EQ(Requests("GET", "/gen/10/q?name=%e5%bc%a0%e4%b8%89&x=1").size(), 1u) << server.Log().dump();
}

// The certificate is checked in full: only the server whose certificate the system trusts for its
// name answers, and a download from any other (or one redirected from https to http) replaces
// nothing. The messages carry WinINet's codes: 12045 unknown authority, 12038 wrong name, 12040 a
// redirect from https to http.
TEST_F(HttpClientTest, HttpsAnswersOnlyWithATrustedCertificateForItsName) {
    const std::string path = "/common-assistant/kjkhd-drainage-data.json";
    const auto served = ReadBytes(test::ProgramFolder() + "configserver-files" + path);
    const struct {
        const char* name;
        std::string url;
        const char* code;  // nullptr: answered
    } cases[] = {
        {"trusted", server.HttpsBase() + path, nullptr},
        {"self-signed", server.HttpsSelfSignedBase() + path, "[12045]"},
        {"wrong name", server.HttpsWrongNameBase() + path, "[12038]"},
        {"redirected to http", server.HttpsBase() + "/tohttp" + path, "[12040]"},
    };
    ScratchFolder folder;
    const std::string target = folder / "guide.dat";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string response;
        const bool got = client->Get(c.url, nullptr, nullptr, response);
        // Rewritten before every download, so a failed one must leave exactly this text.
        WriteBytes(target, "last good");
        const int downloaded = client->DownloadFile(c.url, target);
        if (!c.code) {
            EXPECT_TRUE(got) << response;
            EXPECT_EQ(response, served);
            EXPECT_EQ(downloaded, 0);
            EXPECT_EQ(ReadBytes(target), served);
            continue;
        }
        EXPECT_FALSE(got);
        EXPECT_EQ(response.rfind(std::string("发送请求失败:") + c.code, 0), 0u) << response;
        EXPECT_EQ(downloaded, -1);
        EXPECT_EQ(ReadBytes(target), "last good");
        // A refused download also leaves no temporary file.
        EXPECT_FALSE(FileExists(target + ".tmp"));
    }
    // No request got through to the untrusted listeners: the trusted one saw both of its own.
    int overTls = 0;
    // The trusted case made two requests, its Get and its download. Any count above 2 would mean
    // an untrusted listener was reached.
    for (const auto& r : Requests("GET", path)) overTls += r["tls"].get<bool>();
    EXPECT_EQ(overTls, 2) << server.Log().dump();
}

TEST_F(HttpClientTest, ConfigurationFilesOverTrustedHttps) {
    for (const char* path : {"/rimtal/regionClient.json", "/common-assistant/kjkhd-drainage-data.json"}) {
        std::string response;
        ASSERT_TRUE(client->Get(server.HttpsBase() + path, nullptr, nullptr, response)) << response;
        const auto expected = ReadBytes(test::ProgramFolder() + "configserver-files" + path);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(response, expected);
        const auto seen = Requests("GET", path);
        ASSERT_FALSE(seen.empty());
        // The last logged request for the path arrived over TLS.
        EXPECT_TRUE(seen.back()["tls"].get<bool>());
    }
}

TEST_F(HttpClientTest, HeadersBothWaysAndPost) {
    THttpHeader req, res;
    // The name is sent trimmed, as "X-Test", and the entry with an empty name is not sent.
    req.Add(" X-Test ", "1");
    req.Add("", "skipped");
    std::string response;
    ASSERT_TRUE(client->Get(server.HttpBase() + "/gen/10/h", &req, &res, response));
    EXPECT_EQ(response, Gen(10));
    EXPECT_EQ(res.Find("Content-Length"), "10");
    EXPECT_EQ(res.Find("ETag"), "\"a-637349ef\"");
    // The response's Last-Modified parses to the same time the generated body carries.
    EXPECT_EQ(res.LastModified(), kGenTime);
    const auto seen = Requests("GET", "/gen/10/h");
    ASSERT_EQ(seen.size(), 1u);
    const auto& h = seen[0]["headers"];
    EXPECT_EQ(h.value("X-Test", ""), "1");
    EXPECT_EQ(h.value("User-Agent", "").rfind("Mozilla/5.0 (compatible; MSIE 9.0;", 0), 0u);
    EXPECT_EQ(h.value("Content-type", ""), "application/octet-stream");

    // Uses a HEAD request: true for the generated body, false for the 404 path. Only one HEAD is
    // logged for the first path.
    EXPECT_TRUE(client->TestConnection(server.HttpBase() + "/gen/10/h", nullptr));
    EXPECT_FALSE(client->TestConnection(server.HttpBase() + "/404/h", nullptr));
    EXPECT_EQ(Requests("HEAD", "/gen/10/h").size(), 1u);

    ASSERT_TRUE(client->Post(server.HttpBase() + "/gen/3/p", nullptr, nullptr, std::string("中文"), response));
    const auto posted = Requests("POST", "/gen/3/p");
    ASSERT_EQ(posted.size(), 1u);
    // The posted text reaches the server as the same characters.
    EXPECT_EQ(posted[0]["body"], "中文");
}

TEST_F(HttpClientTest, AnswersInMemoryAreBounded) {
    std::string response;
    // 9437184 bytes is 9 MiB, over the default in-memory limit of 8388608 (8 MiB) that the message
    // names.
    EXPECT_FALSE(client->Get(server.HttpBase() + "/gen/9437184/big", nullptr, nullptr, response));
    EXPECT_EQ(response, "读取响应报文失败：响应报文超过8388608字节！");
    // After the limit is set to 1000, exactly 1000 bytes pass and 1001 fail, for the string
    // overload and the byte-stream overload alike.
    client->SetMaxResponseSize(1000);
    EXPECT_TRUE(client->Get(server.HttpBase() + "/gen/1000/a", nullptr, nullptr, response));
    TByteStream bytes;
    EXPECT_FALSE(client->Get(server.HttpBase() + "/gen/1001/a", nullptr, nullptr, bytes));
}

TEST_F(HttpClientTest, AnAnswerCutShortIsNoSuccess) {
    std::string response;
    // The /short prefix sends 900 of the 1000 bytes it declares, and the shortfall fails the
    // request.
    EXPECT_FALSE(client->Get(server.HttpBase() + "/short/gen/1000/a", nullptr, nullptr, response));
    EXPECT_EQ(response, "读取响应报文失败：收到900字节，服务器声明1000字节！");
    EXPECT_FALSE(client->Post(server.HttpBase() + "/short/gen/1000/a", nullptr, nullptr, std::string("x"), response));
}

// The user's security protocols: TLS 1.2 added where the value exists without it; SSL 3.0 (0x20)
// and TLS 1.0 (0x80) never switched on, the value never created.
TEST(HttpClientStart, SecureProtocolsGetsOnlyTls12) {
    UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    // Saves any existing value with its type and size, so the user's setting can be restored after
    // the cases.
    DWORD saved = 0, size = sizeof saved, type = 0;
    const bool had = RegQueryValueExW(key.get(), kSecureProtocolsValue, nullptr, &type,
                                      reinterpret_cast<BYTE*>(&saved), &size) == ERROR_SUCCESS;
    const auto read = [&]() -> std::optional<DWORD> {
        DWORD v = 0, n = sizeof v;
        if (RegQueryValueExW(key.get(), kSecureProtocolsValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &n) !=
            ERROR_SUCCESS)
            return std::nullopt;
        return v;
    };
    const struct {
        std::optional<DWORD> before, after;
    } cases[] = {{std::nullopt, std::nullopt}, {0x0A00, 0x0A00}, {0x0A80, 0x0A80}, {0x0200, 0x0A00},
                 {0x0008, 0x0808}, {0, 0x0800}, {0x00A0, 0x08A0}};
    for (const auto& c : cases) {
        // Each case starts from no value, then writes its before value if it has one.
        RegDeleteValueW(key.get(), kSecureProtocolsValue);
        if (c.before) {
            const DWORD v = *c.before;
            ASSERT_EQ(RegSetValueExW(key.get(), kSecureProtocolsValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                                     sizeof v),
                      ERROR_SUCCESS);
        }
        InitHttpClient();
        EXPECT_EQ(read(), c.after) << (c.before ? *c.before : 0xFFFFFFFF);
    }
    RegDeleteValueW(key.get(), kSecureProtocolsValue);
    if (had) RegSetValueExW(key.get(), kSecureProtocolsValue, 0, type, reinterpret_cast<const BYTE*>(&saved), size);
    EXPECT_FALSE(varTempPath().empty());
    // The temp path is expected to end in a backslash, so names can be appended to it directly.
    EXPECT_EQ(varTempPath().back(), '\\');
}

TEST_F(HttpClientTest, DownloadsIntoPlaceWithTheServersTime) {
    ScratchFolder dir;
    // The sub folder does not exist yet, so the download also creates it.
    const std::string file = dir / "sub\\x.dat";
    ASSERT_EQ(Download("/gen/1000/x", file), 0) << FailText();
    EXPECT_EQ(ReadBytes(file), Gen(1000));
    EXPECT_EQ(GetLocalFileLastModified(file), kGenTime);
    EXPECT_FALSE(FastFileExists(file + ".tmp"));
    EXPECT_FALSE(FastFileExists(file + ".sdc"));
    // At least the before, executing and complete notifications.
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records.front().info.State, TFileTranState::dsBefore);
    EXPECT_EQ(records.back().info.State, TFileTranState::dsComplete);
    EXPECT_EQ(records.back().info.WorkCount, 1000);
    EXPECT_EQ(records.back().info.Result, 0);
    EXPECT_TRUE(client->DeleteDownloadFile(file));
    EXPECT_FALSE(FastFileExists(file));
}

TEST_F(HttpClientTest, UpToDateTargetIsNotTransferred) {
    for (const bool resume : {false, true}) {
        ScratchFolder dir;
        const std::string file = dir / "x.dat";
        // The right length (1000) and the server's time, but other bytes. The download keeps them,
        // so only length and time decide that the file is current.
        const std::string mine(1000, 'X');
        WriteBytes(file, mine);
        SetLastWrite(file, kGenTime);
        server.Reset();
        client->SetResumeBrokenTransfer(resume);
        EXPECT_EQ(Download("/gen/1000/x", file), 0) << resume;
        EXPECT_EQ(ReadBytes(file), mine) << resume;
        EXPECT_FALSE(Notified(TFileTranState::dsExecuting)) << resume;
        // Without resume the client sends a GET and writes nothing; with resume a single HEAD is
        // enough.
        EXPECT_EQ(Requests("GET", "/gen/1000/x").size(), resume ? 0u : 1u);
        EXPECT_EQ(Requests("HEAD", "/gen/1000/x").size(), resume ? 1u : 0u);
    }
}

TEST_F(HttpClientTest, ResumesWhereThePartialFileEnds) {
    THttpHeader res;
    std::string body;
    // A first GET learns the server's ETag, so the cases can write a matching or a stale one.
    ASSERT_TRUE(client->Get(server.HttpBase() + "/gen/1000/x", nullptr, &res, body));
    const std::string etag = res.Find("ETag");
    const struct {
        const char* name;
        const char* path;
        std::string partial, len, etag;
        int result;
        const char* range;  // the Range header of the GET, "" for none
        std::string fail;
    } cases[] = {
        {"resume", "/gen/1000/x", Gen(300), "1000", etag, 0, "bytes=300-", ""},
        {"other length", "/gen/1000/x", Gen(300), "999", etag, 0, "", ""},
        {"other tag", "/gen/1000/x", Gen(300), "1000", "\"old\"", 0, "", ""},
        {"200 to a range", "/norange/gen/1000/x", std::string(300, 'Z'), "1000", etag, 0, "bytes=300-", ""},
        {"range elsewhere", "/badrange/gen/1000/x", Gen(300), "1000", etag, -1, "bytes=300-",
         "服务器返回的续传范围与本地文件不一致！"},
    };
    client->SetResumeBrokenTransfer(true);
    for (const auto& c : cases) {
        ScratchFolder dir;
        const std::string file = dir / "x.dat";
        WriteBytes(file + ".tmp", c.partial);
        WriteSdc(file + ".sdc", c.len, FormatLastModified(kGenTime), c.etag);
        server.Reset();
        EXPECT_EQ(Download(c.path, file), c.result) << c.name << FailText();
        EXPECT_EQ(FailText(), c.fail) << c.name;
        const auto gets = Requests("GET", c.path);
        ASSERT_EQ(gets.size(), 1u) << c.name;
        EXPECT_EQ(gets[0]["headers"].value("Range", ""), c.range) << c.name;
        // If-Range carries the ETag exactly when a Range is sent.
        EXPECT_EQ(gets[0]["headers"].value("If-Range", ""), *c.range ? etag : "") << c.name;
        if (c.result == 0) {
            EXPECT_EQ(ReadBytes(file), Gen(1000)) << c.name;
            EXPECT_FALSE(FastFileExists(file + ".tmp")) << c.name;
            EXPECT_FALSE(FastFileExists(file + ".sdc")) << c.name;
        } else {
            // A failed resume leaves no target file behind.
            EXPECT_FALSE(FastFileExists(file)) << c.name;
        }
    }
}

TEST_F(HttpClientTest, ShortBodyFailsAndKeepsTheTarget) {
    for (const bool resume : {false, true}) {
        ScratchFolder dir;
        const std::string file = dir / "x.dat";
        WriteBytes(file, "old");
        client->SetResumeBrokenTransfer(resume);
        // The /short prefix gives 900 of 1000 bytes, so the download fails and the old target
        // stays.
        EXPECT_EQ(Download("/short/gen/1000/x", file), -1) << resume;
        EXPECT_EQ(FailText(), kSizeMismatch) << resume;
        EXPECT_EQ(client->GetLastError(), kSizeMismatch);
        EXPECT_EQ(ReadBytes(file), "old") << resume;
        // Only resume mode keeps the partial temporary file.
        EXPECT_EQ(FastFileExists(file + ".tmp"), resume) << resume;
        if (!resume) continue;
        // The broken transfer goes on from its 900 bytes.
        EXPECT_EQ(GetLocalFileSize(file + ".tmp"), 900);
        server.Reset();
        EXPECT_EQ(Download("/gen/1000/x", file), 0) << FailText();
        EXPECT_EQ(ReadBytes(file), Gen(1000));
        const auto gets = Requests("GET", "/gen/1000/x");
        ASSERT_EQ(gets.size(), 1u);
        // The second download goes on from the 900 bytes kept.
        EXPECT_EQ(gets[0]["headers"].value("Range", ""), "bytes=900-");
    }
}

TEST_F(HttpClientTest, SizeLimitBeforeAnyBody) {
    const struct {
        const char* path;
        std::int64_t limit;
    } cases[] = {{"/huge/gen/1000/x", kHttpDefaultMaxDownloadSize}, {"/gen/1000/x", 999}};
    for (const bool resume : {false, true}) {
        for (const auto& c : cases) {
            ScratchFolder dir;
            const std::string file = dir / "x.dat";
            client->SetResumeBrokenTransfer(resume);
            client->SetMaxDownloadSize(c.limit);
            EXPECT_EQ(Download(c.path, file), -1) << c.path << resume;
            EXPECT_EQ(FailText(), kTooLarge) << c.path << resume;
            // No executing notification, so no body was read, and neither the target nor a
            // temporary file is created.
            EXPECT_FALSE(Notified(TFileTranState::dsExecuting)) << c.path << resume;
            EXPECT_FALSE(FastFileExists(file));
            EXPECT_FALSE(FastFileExists(file + ".tmp"));
        }
    }
}

TEST_F(HttpClientTest, ProgressRecordsAndCancel) {
    ScratchFolder dir;
    const std::string file = dir / "x.dat";
    // The /slow prefix spreads the 4000 bytes over time, so there are notifications in between and
    // a measured speed.
    ASSERT_EQ(Download("/slow/gen/4000/x", file), 0) << FailText();
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records.front().info.State, TFileTranState::dsBefore);
    EXPECT_EQ(records.back().info.State, TFileTranState::dsComplete);
    bool measured = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& info = records[i].info;
        EXPECT_EQ(info.Flag, 1);
        EXPECT_EQ(info.Param, &marker);
        // The text fields hold at most the first 16 characters of the formatted speed and
        // remaining time.
        EXPECT_EQ(info.SpeedStr.View(), BytesUnitStr(static_cast<double>(info.Speed)).substr(0, 16));
        EXPECT_EQ(info.LeftTimeStr.View(), TimeUnitStr(info.LeftTime).substr(0, 16));
        // Every record between the first and the last is executing, with the full count of 4000
        // and progress that never decreases.
        if (i > 0 && i + 1 < records.size()) {
            EXPECT_EQ(info.State, TFileTranState::dsExecuting);
            EXPECT_EQ(info.Count, 4000);
            EXPECT_GE(info.WorkCount, records[i - 1].info.WorkCount);
        }
        if (info.State == TFileTranState::dsExecuting && info.Speed > 0) measured = true;
    }
    EXPECT_TRUE(measured);
    EXPECT_EQ(records.back().info.WorkCount, 4000);

    const std::string other = dir / "y.dat";
    // The abort returns 1 and leaves no target. The last record is still the complete
    // notification.
    EXPECT_EQ(Download("/gen/1000/y", other, true), 1);
    EXPECT_FALSE(FastFileExists(other));
    EXPECT_EQ(records.back().info.State, TFileTranState::dsComplete);
}

TEST_F(HttpClientTest, TargetThatCannotBeReplacedFails) {
    ScratchFolder dir;
    const std::string file = dir / "x.dat";
    // A folder sits where the file should go, so replacing it must fail.
    ASSERT_TRUE(CreateDirectoryW(Widen(file).c_str(), nullptr));
    EXPECT_EQ(Download("/gen/1000/x", file), -1);
    EXPECT_EQ(FailText().rfind("替换[" + file + "]文件失败:", 0), 0u) << FailText();
    // The temporary file is removed after the failed replace.
    EXPECT_FALSE(FastFileExists(file + ".tmp"));
    // The URL here is the server's base, so it is the empty save path that is refused.
    EXPECT_EQ(Download("", ""), -1);
    EXPECT_EQ(FailText(), "下载保存路径为空！");
    // A missing file: the status of the GET, or the HEAD of resume mode without a system error.
    const std::string missing = dir / "m.dat";
    EXPECT_EQ(Download("/404/m", missing), -1);
    EXPECT_EQ(FailText(), "[404]Not Found");
    client->SetResumeBrokenTransfer(true);
    // In resume mode the HEAD fails first, and the client reports its own general text instead of
    // the status.
    EXPECT_EQ(Download("/404/m", missing), -1);
    EXPECT_EQ(FailText(), "获取下载包信息失败!");
    EXPECT_FALSE(FastFileExists(missing + ".tmp"));
}

}  // namespace
}  // namespace nelto
